/*
 * Keeps a bounded list of failure rows in a std::list ordered by last failure, with a hash map
 * from instance ID to each row's list node, so Add() and Remove() find a row without a scan. Every
 * change bumps version_; Save() compares it with savedVersion_ so that it writes only after
 * changes, and Load() marks what it read as already saved. Readers build their JSON or CSV under
 * mutex_, newest row first, by walking the list backwards. saveMutex_ is taken before mutex_ in
 * both Save() and Load().
 */
#include "Plugin/RecentFailures.h"

#include "HostAccess/JsonText.h"
#include "Plugin/UtcTime.h"

namespace
{
// These keys are shared by the stored document and the REST rows, so Load() reads exactly what
// ToJson(true) writes.
const char* const KEY_ROWS = "Failures";
const char* const KEY_ID = "ID";
const char* const KEY_SOP_INSTANCE_UID = "SOPInstanceUID";
const char* const KEY_REASON = "Reason";
const char* const KEY_TIME = "Time";
const char* const KEY_ATTEMPTS = "Attempts";

// One CSV field: quoted, quotes doubled, and kept from being read as a
// formula by a spreadsheet.
std::string QuoteCsv(const std::string& value)
{
  std::string field = "\"";
  // A leading apostrophe keeps the text from being a formula: for example =SUM(A1) is written as
  // the field "'=SUM(A1)".
  if (!value.empty() && (value[0] == '=' || value[0] == '+' || value[0] == '-' || value[0] == '@' ||
                         value[0] == '\t' || value[0] == '\r'))
  {
    field += '\'';
  }
  for (const char c : value)
  {
    // Each quote is doubled as RFC 4180 asks, so a"b becomes "a""b".
    if (c == '"')
    {
      field += '"';
    }
    field += c;
  }
  field += '"';
  return field;
}
}  // namespace

RecentFailures::RecentFailures(size_t capacity) : capacity_(capacity) {}

void RecentFailures::Add(const std::string& instanceId, const std::string& sopInstanceUid,
                         const std::string& reason, std::time_t time)
{
  std::lock_guard<std::mutex> lock(mutex_);
  // With no capacity nothing is kept, and version_ stays put, so Save() writes nothing.
  if (capacity_ == 0)
  {
    return;
  }

  Failure failure;
  const auto existing = byInstance_.find(instanceId);
  // A repeat failure takes the old row out of both the list and the map, but keeps its attempts
  // count and SOP Instance UID, so that the row moves to the back as the newest.
  if (existing != byInstance_.end())
  {
    failure = std::move(*existing->second);
    failures_.erase(existing->second);
    byInstance_.erase(existing);
  }

  failure.instanceId = instanceId;
  if (!sopInstanceUid.empty())
  {
    failure.sopInstanceUid = sopInstanceUid;
  }
  failure.reason = reason;
  failure.time = time;
  // A new Failure starts at 0 attempts, so a first failure counts 1.
  failure.attempts++;

  failures_.push_back(std::move(failure));
  // The map must point at the node just appended; std::list iterators stay valid while other nodes
  // are erased, and the map relies on that.
  byInstance_[instanceId] = std::prev(failures_.end());
  // Eviction comes after the push: with capacity 2 and rows B, A, adding C gives B, A, C, and then
  // B goes together with its map entry.
  Evict();
  version_++;
}

void RecentFailures::Evict()
{
  // The front holds the row whose last Add() came earliest.
  while (failures_.size() > capacity_)
  {
    byInstance_.erase(failures_.front().instanceId);
    failures_.pop_front();
  }
}

bool RecentFailures::Remove(const std::string& instanceId)
{
  std::lock_guard<std::mutex> lock(mutex_);
  const auto existing = byInstance_.find(instanceId);
  if (existing == byInstance_.end())
  {
    return false;
  }
  // Erasing by the stored iterator takes constant time and touches only this row.
  failures_.erase(existing->second);
  byInstance_.erase(existing);
  version_++;
  return true;
}

Json::Value RecentFailures::ToJson(bool forStorage) const
{
  Json::Value rows(Json::arrayValue);
  // Walking backwards gives the newest failure first, the order that the REST answer, the CSV and
  // the stored document all share.
  for (auto failure = failures_.rbegin(); failure != failures_.rend(); ++failure)
  {
    Json::Value item(Json::objectValue);
    item[KEY_ID] = failure->instanceId;
    item[KEY_SOP_INSTANCE_UID] = failure->sopInstanceUid;
    item[KEY_REASON] = failure->reason;
    // Storage keeps the raw seconds, which Load() reads back with isInt64(); the REST answer gets
    // the ISO 8601 text instead.
    if (forStorage)
    {
      item[KEY_TIME] = Json::Int64(failure->time);
    }
    else
    {
      item[KEY_TIME] = FormatUtcTime(failure->time);
    }
    item[KEY_ATTEMPTS] = Json::UInt64(failure->attempts);
    rows.append(item);
  }
  return rows;
}

void RecentFailures::Format(Json::Value& target) const
{
  Json::Value rows;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The rows are built under the lock and swapped into "target" after it is released, so the old
    // contents of "target" are destroyed without mutex_ held.
    rows = ToJson(false);
  }
  target.swap(rows);
}

std::string RecentFailures::FormatCsv() const
{
  std::string csv = "ID,SOPInstanceUID,Reason,Time,Attempts\r\n";
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto failure = failures_.rbegin(); failure != failures_.rend(); ++failure)
  {
    csv += QuoteCsv(failure->instanceId) + "," + QuoteCsv(failure->sopInstanceUid) + "," +
           QuoteCsv(failure->reason) + "," + QuoteCsv(FormatUtcTime(failure->time)) + "," +
           QuoteCsv(std::to_string(failure->attempts)) + "\r\n";
  }
  return csv;
}

std::vector<std::string> RecentFailures::ListInstanceIds() const
{
  std::vector<std::string> ids;
  std::lock_guard<std::mutex> lock(mutex_);
  ids.reserve(failures_.size());
  for (auto failure = failures_.rbegin(); failure != failures_.rend(); ++failure)
  {
    ids.push_back(failure->instanceId);
  }
  return ids;
}

bool RecentFailures::Contains(const std::string& instanceId) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return byInstance_.count(instanceId) != 0;
}

size_t RecentFailures::GetSize() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return failures_.size();
}

void RecentFailures::Clear()
{
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.clear();
  byInstance_.clear();
  version_++;
}

std::string RecentFailures::Serialize() const
{
  Json::Value document(Json::objectValue);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    document[KEY_ROWS] = ToJson(true);
  }
  // Only the JSON tree is built under the lock; turning it into text happens after the lock is
  // released.
  return VelkarnPlugins::JsonText::WriteDocument(document);
}

bool RecentFailures::Load(const std::string& text)
{
  Json::Value document;
  // Every item is checked and copied into a local list before any lock is taken, so a bad item
  // returns false with the current rows untouched.
  if (!VelkarnPlugins::JsonText::Parse(document, text.data(), text.size()) || !document.isObject() ||
      !document.isMember(KEY_ROWS) || !document[KEY_ROWS].isArray())
  {
    return false;
  }

  Rows rows;
  const Json::Value& stored = document[KEY_ROWS];
  // Stored newest first
  for (Json::Value::ArrayIndex i = stored.size(); i-- > 0;)
  {
    const Json::Value& item = stored[i];
    // An empty ID is refused because the ID is the map key.
    if (!item.isObject() || !item[KEY_ID].isString() || item[KEY_ID].asString().empty() ||
        !item[KEY_SOP_INSTANCE_UID].isString() || !item[KEY_REASON].isString() || !item[KEY_TIME].isInt64() ||
        !item[KEY_ATTEMPTS].isUInt64())
    {
      return false;
    }
    Failure failure;
    failure.instanceId = item[KEY_ID].asString();
    failure.sopInstanceUid = item[KEY_SOP_INSTANCE_UID].asString();
    failure.reason = item[KEY_REASON].asString();
    failure.time = static_cast<std::time_t>(item[KEY_TIME].asInt64());
    failure.attempts = item[KEY_ATTEMPTS].asUInt64();
    rows.push_back(std::move(failure));
  }

  // The order of Save(): what is read needs no writing back.
  std::lock_guard<std::mutex> saving(saveMutex_);
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.clear();
  byInstance_.clear();
  for (Failure& failure : rows)
  {
    const std::string id = failure.instanceId;
    // Rows arrive oldest first, so a later duplicate is the newer one and replaces the earlier
    // node.
    const auto duplicate = byInstance_.find(id);
    if (duplicate != byInstance_.end())
    {
      failures_.erase(duplicate->second);  // the newer row stays
    }
    failures_.push_back(std::move(failure));
    byInstance_[id] = std::prev(failures_.end());
  }
  // A stored list longer than this object's capacity loses its oldest rows here.
  Evict();
  version_++;
  savedVersion_ = version_;
  return true;
}

void RecentFailures::Save(const std::function<void(const std::string&)>& write)
{
  std::lock_guard<std::mutex> saving(saveMutex_);

  std::string document;
  uint64_t version = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing has changed since the last Save() or Load(), so nothing is written.
    if (version_ == savedVersion_)
    {
      return;
    }
    version = version_;
    Json::Value stored(Json::objectValue);
    stored[KEY_ROWS] = ToJson(true);
    document = VelkarnPlugins::JsonText::WriteDocument(stored);
  }

  // "write" runs outside mutex_, so Add() and Remove() can go on meanwhile. saveMutex_ is still
  // held, so a second Save() waits and cannot write an older snapshot after a newer one.
  write(document);
  // This records the snapshot's version, not the current one: a change made during the write
  // leaves version_ ahead, so the next Save() writes again. If "write" throws, savedVersion_ keeps
  // its old value and the next Save() tries again.
  savedVersion_ = version;
}
