#include "Host/Sources/SqliteDatabase.h"

#include "Host/Logging/HostLog.h"
#include "Host/Sources/HostException.h"

#include <sqlite3.h>

namespace VelkarnHost
{
SqliteDatabase::SqliteDatabase(const std::string& path)
{
  // NOMUTEX turns off SQLite's own locking for this connection, so two threads must never use it
  // at the same time.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK)
  {
    // SQLite may return a handle even when opening fails, and that handle must still be closed; a
    // null handle means none could be allocated.
    const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw HostException(VelkarnPluginErrorCode_SQLiteCannotOpen, path + ": " + message);
  }
  // Another connection's lock is waited on for up to 5000 ms before a call gives SQLITE_BUSY.
  sqlite3_busy_timeout(db_, 5000);
  Execute("PRAGMA journal_mode=WAL");
  // WAL with NORMAL synchronisation survives a process crash; only a power
  // failure may lose the last transactions.
  Execute("PRAGMA synchronous=NORMAL");
  Execute("PRAGMA foreign_keys=ON");
}

SqliteDatabase::~SqliteDatabase()
{
  // Only idle statements are in the cache, so every Statement must be destroyed before the
  // database.
  for (const auto& cached : cache_)
  {
    sqlite3_finalize(cached.second);
  }
  sqlite3_close(db_);
}

sqlite3_stmt* SqliteDatabase::Take(const std::string& sql)
{
  auto cached = cache_.find(sql);
  if (cached != cache_.end())
  {
    sqlite3_stmt* statement = cached->second;
    // Erasing the entry gives ownership to the caller, so two live Statements of the same text get
    // separate prepared statements: the second finds nothing cached and prepares its own.
    cache_.erase(cached);
    return statement;
  }

  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
  {
    sqlite3_finalize(statement);
    Fail("cannot prepare " + sql);
  }
  return statement;
}

void SqliteDatabase::GiveBack(const std::string& sql, sqlite3_stmt* statement) noexcept
{
  // Resetting ends the statement's reading, as finalising would; its error
  // code, if any, was reported by the step that failed.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  try
  {
    if (cache_.emplace(sql, statement).second)
    {
      return;
    }
  }
  catch (const std::exception&)
  {
    // Out of memory: the statement is simply not kept.
  }
  sqlite3_finalize(statement);
}

// Reads the connection's latest error, so it must be called right after the call that failed.
void SqliteDatabase::Fail(const std::string& what) const
{
  // A full disk is told apart: the caller may free space and try again.
  throw HostException(sqlite3_errcode(db_) == SQLITE_FULL ? VelkarnPluginErrorCode_FullStorage
                                                          : VelkarnPluginErrorCode_Database,
                      what + ": " + sqlite3_errmsg(db_));
}

void SqliteDatabase::Execute(const std::string& sql)
{
  char* error = nullptr;
  const int status = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
  if (status != SQLITE_OK)
  {
    const std::string message = error != nullptr ? error : "unknown error";
    sqlite3_free(error);
    throw HostException(
        status == SQLITE_FULL ? VelkarnPluginErrorCode_FullStorage : VelkarnPluginErrorCode_Database,
        sql + ": " + message);
  }
}

int64_t SqliteDatabase::GetLastInsertRowId() const
{
  return sqlite3_last_insert_rowid(db_);
}

int SqliteDatabase::CountChanges() const
{
  return sqlite3_changes(db_);
}

// sql_ is declared before statement_, so it already holds the text when Take runs in this
// initialiser list.
SqliteDatabase::Statement::Statement(SqliteDatabase& database, const char* sql)
    : database_(database), sql_(sql), statement_(database_.Take(sql_))
{
}

SqliteDatabase::Statement::~Statement()
{
  database_.GiveBack(sql_, statement_);
}

SqliteDatabase::Statement& SqliteDatabase::Statement::Bind(int index, const std::string& value)
{
  // SQLITE_TRANSIENT makes SQLite copy the text, so "value" may be destroyed before Step.
  if (sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK)
  {
    database_.Fail("cannot bind a value");
  }
  return *this;
}

SqliteDatabase::Statement& SqliteDatabase::Statement::Bind(int index, int64_t value)
{
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK)
  {
    database_.Fail("cannot bind a value");
  }
  return *this;
}

bool SqliteDatabase::Statement::Step()
{
  const int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW)
  {
    return true;
  }
  if (result == SQLITE_DONE)
  {
    return false;
  }
  // Any other result, such as SQLITE_BUSY after the timeout or a constraint failure, throws.
  database_.Fail("cannot run a statement");
}

void SqliteDatabase::Statement::Run()
{
  while (Step())
  {
  }
}

std::string SqliteDatabase::Statement::ColumnText(int column) const
{
  // The text is fetched before its byte count, the order SQLite needs for the count to match that
  // text; a NULL column gives an empty string, which IsColumnNull tells apart from empty text.
  const unsigned char* text = sqlite3_column_text(statement_, column);
  const int size = sqlite3_column_bytes(statement_, column);
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text), size) : std::string();
}

int64_t SqliteDatabase::Statement::ColumnInt64(int column) const
{
  return sqlite3_column_int64(statement_, column);
}

bool SqliteDatabase::Statement::IsColumnNull(int column) const
{
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

SqliteDatabase::Transaction::Transaction(SqliteDatabase& database) : database_(database)
{
  // IMMEDIATE takes the write lock at once, so a conflict with another writer shows up here rather
  // than partway through the work.
  database_.Execute("BEGIN IMMEDIATE");
}

SqliteDatabase::Transaction::~Transaction()
{
  // A destructor must not throw, so a failed rollback is only logged, and sqlite3_exec is called
  // directly instead of Execute.
  if (!done_)
  {
    char* error = nullptr;
    if (sqlite3_exec(database_.db_, "ROLLBACK", nullptr, nullptr, &error) != SQLITE_OK)
    {
      LogError(std::string("SQLite rollback failed: ") + (error != nullptr ? error : "unknown error"));
    }
    sqlite3_free(error);
  }
}

void SqliteDatabase::Transaction::Commit()
{
  database_.Execute("COMMIT");
  // Set only once COMMIT succeeds: if COMMIT throws, the destructor still rolls back.
  done_ = true;
}
}  // namespace VelkarnHost
