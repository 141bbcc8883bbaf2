/*
 * Keeps the SQLite index of stored instances, their metadata, the change log, the global
 * properties and the named declarations. Public methods take mutex_ and then call the helpers
 * HasInstance, SelectInstance and LogChange, which take no lock of their own. Adding or deleting
 * an instance writes its Changes row in the same transaction, and the record goes to the sink only
 * after the commit, still under the lock. A reserve file next to the database is given up for
 * deletions when the disk is nearly full, or after a deletion fails for want of space, and
 * RestoreReserve takes it back later.
 */
#include "Host/Sources/ServerIndex.h"

#include "Host/Sources/HostException.h"

#include "Sdk/VelkarnPluginSdk.h"

#include <ctime>

namespace VelkarnHost
{
namespace
{
// The schema runs at every opening, and IF NOT EXISTS makes it a no-op on an existing database.
// InstancesByStudy serves the queries by Study Instance UID. AUTOINCREMENT keeps seq values from
// ever being reused, so a reader's "since" position keeps its meaning.
const char* const schema_ =
    "CREATE TABLE IF NOT EXISTS Instances("
    "  id TEXT PRIMARY KEY, fileName TEXT NOT NULL, fileSize INTEGER NOT NULL,"
    "  sopInstanceUid TEXT, sopClassUid TEXT, seriesInstanceUid TEXT, studyInstanceUid TEXT,"
    "  patientId TEXT, seriesId TEXT, studyId TEXT, patientKey TEXT, mainTags TEXT, received TEXT);"
    "CREATE INDEX IF NOT EXISTS InstancesByStudy ON Instances(studyInstanceUid);"
    "CREATE TABLE IF NOT EXISTS Metadata("
    "  instanceId TEXT NOT NULL REFERENCES Instances(id) ON DELETE CASCADE,"
    "  key INTEGER NOT NULL, value TEXT NOT NULL, PRIMARY KEY(instanceId, key));"
    "CREATE TABLE IF NOT EXISTS Changes("
    "  seq INTEGER PRIMARY KEY AUTOINCREMENT, changeType INTEGER, resourceType INTEGER,"
    "  resourceId TEXT, date TEXT);"
    "CREATE TABLE IF NOT EXISTS GlobalProperties(property INTEGER PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS Declarations("
    "  category TEXT NOT NULL, name TEXT NOT NULL, json TEXT NOT NULL, PRIMARY KEY(category, name));";

// This column order fixes the positions that ReadInstance reads (0 to 12) and the bind positions
// in AddInstance (1 to 13), so all three must change together.
const char* const instanceColumns_ =
    "id, fileName, fileSize, sopInstanceUid, sopClassUid, seriesInstanceUid, studyInstanceUid, patientId, "
    "seriesId, studyId, patientKey, mainTags, received";

void ReadInstance(const SqliteDatabase::Statement& statement, InstanceRecord& instance)
{
  instance.id = statement.ColumnText(0);
  instance.fileName = statement.ColumnText(1);
  instance.fileSize = static_cast<uint64_t>(statement.ColumnInt64(2));
  instance.sopInstanceUid = statement.ColumnText(3);
  instance.sopClassUid = statement.ColumnText(4);
  instance.seriesInstanceUid = statement.ColumnText(5);
  instance.studyInstanceUid = statement.ColumnText(6);
  instance.patientId = statement.ColumnText(7);
  instance.seriesId = statement.ColumnText(8);
  instance.studyId = statement.ColumnText(9);
  instance.patientKey = statement.ColumnText(10);
  instance.mainDicomTags = statement.ColumnText(11);
  instance.received = statement.ColumnText(12);
}
}  // namespace

std::string GetNowIsoString()
{
  // localtime_r writes into the caller's tm, so concurrent callers share no static buffer. The
  // 15-character result and its terminator fit in the 32 bytes.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof(text), "%Y%m%dT%H%M%S", &local);
  return text;
}

namespace
{
// A deletion's transaction adds five to eight pages of 4 KiB to SQLite's
// write-ahead log (with the change that it logs); the log starts again from
// its beginning only after a checkpoint, every 1,000 pages. The reserve holds
// twice that whole log.
constexpr uint64_t kReserveSize = 8 * 1024 * 1024;
// Below this room a deletion gives up the reserve before its transaction,
// rather than after it failed.
constexpr uint64_t kDeletionRoom = 1024 * 1024;

// Opening the index maps SQLite's shared-memory file (32 KiB), which a disk
// without that room refuses ("disk I/O error"): a host stopped on a full disk
// must still start, to be emptied.
const std::string& MakeRoomToOpen(SpaceReserve& reserve, const std::string& databasePath)
{
  // This runs in database_'s initialiser after reserve_ has been built, because reserve_ is
  // declared first, so the reserve can be given up before SQLite opens its files.
  if (reserve.IsRoomBelow(kDeletionRoom))
  {
    (void)reserve.Release();  // false when there was none: the opening may still succeed
  }
  // Returning the path lets this step run inside the initialiser list, ahead of database_'s
  // constructor.
  return databasePath;
}
}  // namespace

ServerIndex::ServerIndex(const std::string& databasePath, ChangeSink sink)
    : reserve_(databasePath + ".reserve", kReserveSize),
      database_(MakeRoomToOpen(reserve_, databasePath)),
      sink_(std::move(sink))
{
  // The tables are created before any attempt to get the reserve back, so a host started on a full
  // disk still has a usable index.
  database_.Execute(schema_);
  // Given up to open the index on a full disk: back when there is room, or
  // else once deletions have made some (uploads wait for it).
  (void)reserve_.Restore();
}

// Example: with 512 KiB free, which is below kDeletionRoom, the reserve is given up before the
// first run. With 2 MiB free it is kept, and only a FullStorage failure gives it up and runs
// "write" again. Any other error, or a FullStorage failure when nothing is left to give up, is
// rethrown.
template <typename Write>
auto ServerIndex::WithReserve(Write write) -> decltype(write())
{
  if (reserve_.IsRoomBelow(kDeletionRoom))
  {
    (void)reserve_.Release();  // false when there was none: the transaction may still fit
  }
  try
  {
    return write();
  }
  catch (const HostException& e)
  {
    if (e.GetErrorCode() != VelkarnPluginErrorCode_FullStorage || !reserve_.Release())
    {
      throw;
    }
  }
  // If this second run fails, its exception reaches the caller; there is no third attempt.
  return write();
}

int64_t ServerIndex::LogChange(int32_t changeType, int32_t resourceType, const std::string& id,
                               ChangeRecord& change)
{
  // LogChange fills "change" for the sink as well as writing the row. Callers run it inside their
  // own transaction, so the change row commits or fails together with the data it describes.
  change.changeType = changeType;
  change.resourceType = resourceType;
  change.resourceId = id;
  change.date = GetNowIsoString();
  SqliteDatabase::Statement statement(
      database_, "INSERT INTO Changes(changeType, resourceType, resourceId, date) VALUES(?, ?, ?, ?)");
  statement.Bind(1, static_cast<int64_t>(changeType))
      .Bind(2, static_cast<int64_t>(resourceType))
      .Bind(3, id)
      .Bind(4, change.date)
      .Run();
  // seq is read from the connection's last insert rowid. Because the caller holds mutex_, no other
  // insert on this connection can come in between.
  change.seq = database_.GetLastInsertRowId();
  return change.seq;
}

bool ServerIndex::HasInstance(const std::string& id)
{
  // Callers hold mutex_, and this helper takes no lock because std::mutex is not recursive.
  SqliteDatabase::Statement statement(database_, "SELECT 1 FROM Instances WHERE id = ?");
  statement.Bind(1, id);
  return statement.Step();
}

bool ServerIndex::AddInstance(const InstanceRecord& instance)
{
  std::lock_guard<std::mutex> lock(mutex_);
  // The check and the insert happen under one lock, so two concurrent adds of the same id return
  // one true and one false. ServerContext::StoreParsed relies on this to drop its duplicate file.
  if (HasInstance(instance.id))
  {
    return false;
  }

  ChangeRecord change;
  {
    // The inner block ends the transaction before the sink runs, so listeners see only committed
    // changes. Unlike deletions, this insert does not use the reserve.
    SqliteDatabase::Transaction transaction(database_);
    SqliteDatabase::Statement statement(database_, (std::string("INSERT INTO Instances(") + instanceColumns_ +
                                                    ") VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                                                       .c_str());
    statement.Bind(1, instance.id)
        .Bind(2, instance.fileName)
        .Bind(3, static_cast<int64_t>(instance.fileSize))
        .Bind(4, instance.sopInstanceUid)
        .Bind(5, instance.sopClassUid)
        .Bind(6, instance.seriesInstanceUid)
        .Bind(7, instance.studyInstanceUid)
        .Bind(8, instance.patientId)
        .Bind(9, instance.seriesId)
        .Bind(10, instance.studyId)
        .Bind(11, instance.patientKey)
        .Bind(12, instance.mainDicomTags)
        .Bind(13, instance.received)
        .Run();
    LogChange(VelkarnPluginChangeType_NewInstance, VelkarnPluginResourceType_Instance, instance.id, change);
    transaction.Commit();
  }
  // The sink runs while mutex_ is held, so it must not call back into this index.
  sink_(change);
  return true;
}

// This helper takes no lock; LookupInstance and DeleteInstance hold mutex_ when they call it.
bool ServerIndex::SelectInstance(const std::string& id, InstanceRecord& instance)
{
  SqliteDatabase::Statement statement(
      database_, (std::string("SELECT ") + instanceColumns_ + " FROM Instances WHERE id = ?").c_str());
  statement.Bind(1, id);
  if (!statement.Step())
  {
    return false;
  }
  ReadInstance(statement, instance);
  return true;
}

bool ServerIndex::LookupInstance(const std::string& id, InstanceRecord& instance)
{
  std::lock_guard<std::mutex> lock(mutex_);
  return SelectInstance(id, instance);
}

std::vector<std::string> ServerIndex::ListInstances()
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> ids;
  SqliteDatabase::Statement statement(database_, "SELECT id FROM Instances ORDER BY rowid");
  while (statement.Step())
  {
    ids.push_back(statement.ColumnText(0));
  }
  return ids;
}

bool ServerIndex::DeleteInstance(const std::string& id, InstanceRecord& removed)
{
  std::lock_guard<std::mutex> lock(mutex_);
  // Reading the row first hands the caller the file name to remove, and an unknown id returns
  // false before any write or any use of the reserve.
  if (!SelectInstance(id, removed))
  {
    return false;
  }

  ChangeRecord change;
  // WithReserve may run this lambda twice. Each run opens its own transaction and fills "change"
  // again.
  WithReserve(
      [&]
      {
        SqliteDatabase::Transaction transaction(database_);
        SqliteDatabase::Statement statement(database_, "DELETE FROM Instances WHERE id = ?");
        statement.Bind(1, id).Run();
        LogChange(VelkarnPluginChangeType_Deleted, VelkarnPluginResourceType_Instance, id, change);
        transaction.Commit();
      });
  // This point is reached only after a commit; if both runs fail, the exception leaves before the
  // sink is called.
  sink_(change);
  return true;
}

bool ServerIndex::LookupMetadata(const std::string& id, int32_t key, std::string& value)
{
  std::lock_guard<std::mutex> lock(mutex_);
  SqliteDatabase::Statement statement(database_,
                                      "SELECT value FROM Metadata WHERE instanceId = ? AND key = ?");
  statement.Bind(1, id).Bind(2, static_cast<int64_t>(key));
  if (!statement.Step())
  {
    return false;
  }
  value = statement.ColumnText(0);
  return true;
}

bool ServerIndex::SetMetadata(const std::string& id, int32_t key, const std::string& value)
{
  std::lock_guard<std::mutex> lock(mutex_);
  // SetMetadata checks first that the instance exists. DeleteMetadata does not check, and reports
  // false for an unknown instance because no row changes.
  if (!HasInstance(id))
  {
    return false;
  }
  SqliteDatabase::Statement statement(
      database_, "INSERT OR REPLACE INTO Metadata(instanceId, key, value) VALUES(?, ?, ?)");
  statement.Bind(1, id).Bind(2, static_cast<int64_t>(key)).Bind(3, value).Run();
  return true;
}

bool ServerIndex::DeleteMetadata(const std::string& id, int32_t key)
{
  std::lock_guard<std::mutex> lock(mutex_);
  SqliteDatabase::Statement statement(database_, "DELETE FROM Metadata WHERE instanceId = ? AND key = ?");
  statement.Bind(1, id).Bind(2, static_cast<int64_t>(key)).Run();
  // CountChanges counts the rows the DELETE touched, so a key that is absent gives false.
  return database_.CountChanges() > 0;
}

bool ServerIndex::RestoreReserve()
{
  // Not while a deletion's transaction uses the space it gave.
  std::lock_guard<std::mutex> lock(mutex_);
  return reserve_.Restore();
}

void ServerIndex::GetChanges(int64_t since, uint32_t limit, std::vector<ChangeRecord>& changes, bool& done,
                             int64_t& last)
{
  std::lock_guard<std::mutex> lock(mutex_);
  // The output is cleared first, so a reused vector holds only this page.
  changes.clear();
  SqliteDatabase::Statement statement(database_,
                                      "SELECT seq, changeType, resourceType, resourceId, date FROM Changes "
                                      "WHERE seq > ? ORDER BY seq LIMIT ?");
  // One row more than asked tells whether the page reaches the end.
  statement.Bind(1, since).Bind(2, static_cast<int64_t>(limit) + 1);
  while (statement.Step())
  {
    ChangeRecord change;
    change.seq = statement.ColumnInt64(0);
    change.changeType = static_cast<int32_t>(statement.ColumnInt64(1));
    change.resourceType = static_cast<int32_t>(statement.ColumnInt64(2));
    change.resourceId = statement.ColumnText(3);
    change.date = statement.ColumnText(4);
    changes.push_back(change);
  }
  // Example: since 10 and limit 2, rows 11, 12 and 13 are fetched. Three rows exceed the limit, so
  // done is false, 13 is dropped and last is 12. If only 11 and 12 remain, done is true and last
  // is 12; if none remain, last stays 10. With limit 0 at most one row is fetched, so a log that
  // has rows past "since" gives done false with an empty page.
  done = changes.size() <= limit;
  if (!done)
  {
    changes.pop_back();
  }
  last = changes.empty() ? since : changes.back().seq;
}

int64_t ServerIndex::GetLastChangeSequence()
{
  std::lock_guard<std::mutex> lock(mutex_);
  // COALESCE turns the NULL that MAX returns on an empty table into 0. The aggregate always yields
  // one row, so the result of Step is not checked.
  SqliteDatabase::Statement statement(database_, "SELECT COALESCE(MAX(seq), 0) FROM Changes");
  statement.Step();
  return statement.ColumnInt64(0);
}

bool ServerIndex::LookupGlobalProperty(int32_t property, std::string& value)
{
  std::lock_guard<std::mutex> lock(mutex_);
  SqliteDatabase::Statement statement(database_, "SELECT value FROM GlobalProperties WHERE property = ?");
  statement.Bind(1, static_cast<int64_t>(property));
  if (!statement.Step())
  {
    return false;
  }
  value = statement.ColumnText(0);
  return true;
}

void ServerIndex::SetGlobalProperty(int32_t property, const std::string& value)
{
  std::lock_guard<std::mutex> lock(mutex_);
  // INSERT OR REPLACE overwrites any value already stored for the same property.
  SqliteDatabase::Statement statement(
      database_, "INSERT OR REPLACE INTO GlobalProperties(property, value) VALUES(?, ?)");
  statement.Bind(1, static_cast<int64_t>(property)).Bind(2, value).Run();
}

std::vector<std::string> ServerIndex::ListDeclarations(const std::string& category)
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  SqliteDatabase::Statement statement(database_,
                                      "SELECT name FROM Declarations WHERE category = ? ORDER BY name");
  statement.Bind(1, category);
  while (statement.Step())
  {
    names.push_back(statement.ColumnText(0));
  }
  return names;
}

bool ServerIndex::LookupDeclaration(const std::string& category, const std::string& name, std::string& json)
{
  std::lock_guard<std::mutex> lock(mutex_);
  SqliteDatabase::Statement statement(database_,
                                      "SELECT json FROM Declarations WHERE category = ? AND name = ?");
  statement.Bind(1, category).Bind(2, name);
  if (!statement.Step())
  {
    return false;
  }
  json = statement.ColumnText(0);
  return true;
}

void ServerIndex::SetDeclaration(const std::string& category, const std::string& name,
                                 const std::string& json)
{
  std::lock_guard<std::mutex> lock(mutex_);
  SqliteDatabase::Statement statement(
      database_, "INSERT OR REPLACE INTO Declarations(category, name, json) VALUES(?, ?, ?)");
  statement.Bind(1, category).Bind(2, name).Bind(3, json).Run();
}

bool ServerIndex::DeleteDeclaration(const std::string& category, const std::string& name)
{
  std::lock_guard<std::mutex> lock(mutex_);
  SqliteDatabase::Statement statement(database_, "DELETE FROM Declarations WHERE category = ? AND name = ?");
  statement.Bind(1, category).Bind(2, name).Run();
  // The result is false when no declaration of that category and name existed.
  return database_.CountChanges() > 0;
}

std::vector<StudyRecord> ServerIndex::ListStudies(uint32_t limit, uint32_t offset)
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<StudyRecord> studies;
  SqliteDatabase::Statement statement(database_,
                                      "SELECT studyInstanceUid, patientId, mainTags, COUNT(*) FROM Instances "
                                      "GROUP BY studyInstanceUid ORDER BY MIN(rowid) LIMIT ? OFFSET ?");
  // SQLite treats a negative LIMIT as no limit, so limit 0 returns every study from "offset" on;
  // for example, limit 0 with offset 5 skips the first five studies. Studies are ordered by the
  // smallest rowid among their instances.
  statement.Bind(1, limit == 0 ? int64_t(-1) : static_cast<int64_t>(limit))
      .Bind(2, static_cast<int64_t>(offset));
  while (statement.Step())
  {
    StudyRecord study;
    study.studyInstanceUid = statement.ColumnText(0);
    study.patientId = statement.ColumnText(1);
    study.mainDicomTags = statement.ColumnText(2);
    // COUNT(*) counts the instance rows that share this Study Instance UID.
    study.instancesCount = statement.ColumnInt64(3);
    studies.push_back(study);
  }
  return studies;
}

std::vector<InstanceRecord> ServerIndex::ListStudyInstances(const std::string& studyInstanceUid,
                                                            uint32_t limit, uint32_t offset)
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<InstanceRecord> instances;
  SqliteDatabase::Statement statement(
      database_, (std::string("SELECT ") + instanceColumns_ +
                  " FROM Instances WHERE studyInstanceUid = ? ORDER BY rowid LIMIT ? OFFSET ?")
                     .c_str());
  statement.Bind(1, studyInstanceUid)
      .Bind(2, limit == 0 ? int64_t(-1) : static_cast<int64_t>(limit))
      .Bind(3, static_cast<int64_t>(offset));
  while (statement.Step())
  {
    instances.emplace_back();
    ReadInstance(statement, instances.back());
  }
  return instances;
}

std::vector<InstanceRecord> ServerIndex::ListStudyInstancesById(const std::string& studyId)
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<InstanceRecord> instances;
  SqliteDatabase::Statement statement(database_, (std::string("SELECT ") + instanceColumns_ +
                                                  " FROM Instances WHERE studyId = ? ORDER BY rowid")
                                                     .c_str());
  // This matches the derived study identifier instead of the UID and takes no limit or offset.
  statement.Bind(1, studyId);
  while (statement.Step())
  {
    instances.emplace_back();
    ReadInstance(statement, instances.back());
  }
  return instances;
}
}  // namespace VelkarnHost
