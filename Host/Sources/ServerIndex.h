#pragma once

#include "Host/Sources/SpaceReserve.h"
#include "Host/Sources/SqliteDatabase.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace VelkarnHost
{
struct InstanceRecord
{
  std::string id;
  std::string fileName;  // name of the file in the storage area
  uint64_t fileSize = 0;
  std::string sopInstanceUid;
  std::string sopClassUid;
  std::string seriesInstanceUid;
  std::string studyInstanceUid;
  std::string patientId;
  std::string seriesId;  // identifiers of the parents, derived like the instance's
  std::string studyId;
  std::string patientKey;
  std::string mainDicomTags;  // compact JSON object of the main tags
  std::string received;       // reception time, "YYYYMMDDTHHMMSS"
};

struct ChangeRecord
{
  int64_t seq = 0;
  int32_t changeType = 0;    // VelkarnPluginChangeType
  int32_t resourceType = 0;  // VelkarnPluginResourceType
  std::string resourceId;
  std::string date;
};

struct StudyRecord
{
  std::string studyInstanceUid;
  std::string patientId;
  std::string mainDicomTags;  // of the study's first instance
  int64_t instancesCount = 0;
};

// The SQLite index: instances, their metadata, the change log, the global
// properties and the named declarations (peers, DICOMweb servers). Every
// public function is thread-safe: one mutex serialises the connection, and
// the change sink is called under it, so changes reach it in log order.
// Database failures throw HostException.
class ServerIndex
{
public:
  using ChangeSink = std::function<void(const ChangeRecord&)>;

  ServerIndex(const std::string& databasePath, ChangeSink sink);

  // Adds the instance and logs "NewInstance". False (nothing changed) when an
  // instance with that identifier already exists.
  bool AddInstance(const InstanceRecord& instance);

  bool LookupInstance(const std::string& id, InstanceRecord& instance);
  std::vector<std::string> ListInstances();

  // Removes the instance and its metadata, logs "Deleted". False when unknown.
  // Works on a full disk too: the transaction uses the space kept in reserve
  // (see RestoreReserve).
  bool DeleteInstance(const std::string& id, InstanceRecord& removed);

  // Metadata of an instance. The setters return false for an unknown
  // instance; DeleteMetadata also for an absent key. On a full disk they
  // throw HostException(FullStorage) and change nothing: the reserve is
  // kept for deletions.
  bool LookupMetadata(const std::string& id, int32_t key, std::string& value);
  bool SetMetadata(const std::string& id, int32_t key, const std::string& value);
  bool DeleteMetadata(const std::string& id, int32_t key);

  // The sequence number of the last change of the log (0 when empty), read
  // from the index without walking the log.
  int64_t GetLastChangeSequence();

  // Changes with seq > since, at most "limit". "last" is the seq of the last
  // change returned, or "since" when none; "done" tells that nothing follows.
  void GetChanges(int64_t since, uint32_t limit, std::vector<ChangeRecord>& changes, bool& done,
                  int64_t& last);

  bool LookupGlobalProperty(int32_t property, std::string& value);
  void SetGlobalProperty(int32_t property, const std::string& value);

  // Named declarations, grouped by category ("peers", "dicomweb-servers").
  std::vector<std::string> ListDeclarations(const std::string& category);
  bool LookupDeclaration(const std::string& category, const std::string& name, std::string& json);
  void SetDeclaration(const std::string& category, const std::string& name, const std::string& json);
  bool DeleteDeclaration(const std::string& category, const std::string& name);

  std::vector<StudyRecord> ListStudies(uint32_t limit, uint32_t offset);

  // The instances of one study, in the order they were stored, by Study
  // Instance UID ("limit" 0: all) or by the study's identifier.
  std::vector<InstanceRecord> ListStudyInstances(const std::string& studyInstanceUid, uint32_t limit,
                                                 uint32_t offset);
  std::vector<InstanceRecord> ListStudyInstancesById(const std::string& studyId);

  // Deletions that meet a full disk use space kept in reserve next to the
  // index; this takes it back when the disk has room for it. False while it
  // is missing for want of room: nothing else may use that space (see
  // SpaceReserve::Restore).
  bool RestoreReserve();

private:
  // Runs "write" (mutex_ held), a deletion's transaction, after giving up
  // the reserve when the disk is nearly full; when the disk is full all the
  // same, once more after giving it up.
  template <typename Write>
  auto WithReserve(Write write) -> decltype(write());

  int64_t LogChange(int32_t changeType, int32_t resourceType, const std::string& id, ChangeRecord& change);
  bool HasInstance(const std::string& id);
  bool SelectInstance(const std::string& id, InstanceRecord& instance);  // mutex_ held

  std::mutex mutex_;  // guards database_ and the calls of sink_
  SpaceReserve reserve_;
  SqliteDatabase database_;
  ChangeSink sink_;
};

// The current local time as "YYYYMMDDTHHMMSS".
std::string GetNowIsoString();
}  // namespace VelkarnHost
