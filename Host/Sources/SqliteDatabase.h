#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace VelkarnHost
{
// Thin adapter over one SQLite connection. Not thread-safe: the owner
// serialises every use (ServerIndex holds its mutex around each call).
// Every failure throws HostException(Database) with SQLite's message.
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
  sqlite3* GetHandle() const { return db_; }

  // A prepared statement, finalised on destruction.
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

  sqlite3* db_ = nullptr;
};
}  // namespace VelkarnHost
