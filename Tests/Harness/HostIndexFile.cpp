/*
 * Reads single text values from the host's SQLite index. Each call opens the file read-only, runs
 * one query whose parameters a callback binds, and keeps the first column of the first row. The
 * handle and the statement are closed through unique_ptr deleters on every path, throws included.
 */
#include "Tests/Harness/HostIndexFile.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

namespace TestHarness
{
namespace
{
struct CloseDatabase
{
  void operator()(sqlite3* database) const { sqlite3_close(database); }
};
struct FinalizeStatement
{
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
}  // namespace

HostIndexFile::HostIndexFile(const std::string& storageDirectory) : path_(storageDirectory + "/index.db") {}

bool HostIndexFile::ReadText(const char* query, const std::function<void(sqlite3_stmt*)>& bind,
                             std::string& value) const
{
  sqlite3* opened = nullptr;
  const int openCode = sqlite3_open_v2(path_.c_str(), &opened, SQLITE_OPEN_READONLY, nullptr);
  // Owned before the check, because sqlite3_open_v2 can hand back a handle even when it fails, and
  // that handle must still be closed.
  std::unique_ptr<sqlite3, CloseDatabase> database(opened);
  if (openCode != SQLITE_OK)
  {
    throw std::runtime_error("cannot open " + path_ + ": " + sqlite3_errstr(openCode));
  }
  // The host holds its write lock only for the time of a transaction.
  sqlite3_busy_timeout(database.get(), 10000);

  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v2(database.get(), query, -1, &prepared, nullptr) != SQLITE_OK)
  {
    throw std::runtime_error("cannot read " + path_ + ": " + sqlite3_errmsg(database.get()));
  }
  std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement(prepared);
  bind(statement.get());
  const int step = sqlite3_step(statement.get());
  // No row is not an error: it gives false and leaves value unchanged.
  if (step == SQLITE_DONE)
  {
    return false;
  }
  if (step != SQLITE_ROW)
  {
    throw std::runtime_error("cannot read " + path_ + ": " + sqlite3_errmsg(database.get()));
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
  // SQL NULL gives a null pointer and so an empty value. The length comes from
  // sqlite3_column_bytes, so a text with embedded zero bytes is kept whole.
  value.assign(text != nullptr ? text : "", static_cast<size_t>(sqlite3_column_bytes(statement.get(), 0)));
  return true;
}

bool HostIndexFile::ReadGlobalProperty(int32_t property, std::string& value) const
{
  return ReadText(
      "SELECT value FROM GlobalProperties WHERE property = ?",
      [property](sqlite3_stmt* statement) { sqlite3_bind_int64(statement, 1, property); }, value);
}

bool HostIndexFile::ReadDeclaration(const std::string& category, const std::string& name,
                                    std::string& json) const
{
  return ReadText(
      "SELECT json FROM Declarations WHERE category = ? AND name = ?",
      [&](sqlite3_stmt* statement)
      {
        // SQLITE_TRANSIENT makes SQLite copy the strings before the bind returns.
        sqlite3_bind_text(statement, 1, category.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      },
      json);
}
}  // namespace TestHarness
