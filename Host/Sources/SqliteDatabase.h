#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

// SQLite's own types, declared only: sqlite3.h stays inside the adapter's
// .cpp, so that nothing else of the host depends on the library.
struct sqlite3;
struct sqlite3_stmt;

namespace VelkarnHost
{
// Thin adapter over one SQLite connection. Not thread-safe: the owner
// serialises every use (ServerIndex holds its mutex around each call).
// Every failure throws HostException with SQLite's message: FullStorage when
// the disk is full, Database otherwise.
class SqliteDatabase
{
public:
  // Opens or creates the file, in WAL mode.
  explicit SqliteDatabase(const std::string& path);
  ~SqliteDatabase();

  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  void Execute(const std::string& sql);
  int64_t GetLastInsertRowId() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  int CountChanges() const;

  // A prepared statement. Statements are kept for reuse by their SQL text:
  // preparing one costs more than running the index's short queries, and
  // the index runs several per stored or read instance. On destruction the
  // statement is reset and goes back to the connection's cache.
  class Statement
  {
  public:
    Statement(SqliteDatabase& database, const char* sql);
    ~Statement();

    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are numbered from 1.
    Statement& Bind(int index, const std::string& value);
    Statement& Bind(int index, int64_t value);

    // True while a row is available; false when done.
    bool Step();
    void Run();  // steps until done

    // Columns are numbered from 0.
    std::string ColumnText(int column) const;
    int64_t ColumnInt64(int column) const;
    bool IsColumnNull(int column) const;

  private:
    SqliteDatabase& database_;
    std::string sql_;
    sqlite3_stmt* statement_ = nullptr;
  };

  // Begins a transaction; rolls it back on destruction unless committed.
  class Transaction
  {
  public:
    explicit Transaction(SqliteDatabase& database);
    ~Transaction();
    void Commit();

  private:
    SqliteDatabase& database_;
    bool done_ = false;
  };

private:
  [[noreturn]] void Fail(const std::string& what) const;

  // A cached statement of that text, or a newly prepared one; the caller
  // owns it until GiveBack. Throws when the text does not compile.
  sqlite3_stmt* Take(const std::string& sql);
  // Resets the statement and caches it (finalises it when one of that text
  // is cached already). Never throws.
  void GiveBack(const std::string& sql, sqlite3_stmt* statement) noexcept;

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;  // idle statements only
};
}  // namespace VelkarnHost
