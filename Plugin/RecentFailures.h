#pragma once

#include <json/value.h>
#include <boost/noncopyable.hpp>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// The instances that could not be synchronised and have not reached the
// destination since, one row per instance with the reason and the time of
// its last failure and how many attempts failed: what the administrator
// reads on "/api/failures" to see why "InstancesError" grew, and retries.
// A row goes once its instance is delivered or deleted. Bounded: beyond the
// capacity the row whose last failure is the oldest goes.
//
// Kept across restarts in a global property of the plug-in: Load() at
// start-up, Save() after changes (the writer is the caller's, so that the
// list itself never calls the host).
//
// Thread-safe: the watch worker adds and removes, the change listener
// removes, REST handlers read, each call under the object's own mutex (an
// innermost lock: nothing else is called while it is held; Save() calls its
// writer outside it).
class RecentFailures : public boost::noncopyable
{
public:
  static const size_t DEFAULT_CAPACITY = 100;

  // Where the plug-in keeps the list.
  static const int32_t GLOBAL_PROPERTY = 5469;

  explicit RecentFailures(size_t capacity = DEFAULT_CAPACITY);

  // One more failed attempt for the instance: a new row, or the instance's
  // row with its attempts counted up and the reason and time replaced (the
  // SOP Instance UID too, unless "sopInstanceUid" is empty, as it is when the
  // instance could not be read). "time" is the wall-clock time.
  void Add(const std::string& instanceId, const std::string& sopInstanceUid, const std::string& reason,
           std::time_t time);

  // The instance reached the destination, or was deleted: its row goes.
  // Whether there was one.
  bool Remove(const std::string& instanceId);

  // A JSON array, newest failure first, of {"ID", "SOPInstanceUID",
  // "Reason", "Time", "Attempts"}, "Time" in ISO 8601 UTC
  // ("2026-01-31T23:59:59Z").
  void Format(Json::Value& target) const;

  // The same rows as CSV (RFC 4180, CRLF line ends) under the header line
  // "ID,SOPInstanceUID,Reason,Time,Attempts". Every field is quoted, and a
  // field that a spreadsheet would take for a formula (starting with "=",
  // "+", "-", "@", a tab or a carriage return) starts with an apostrophe:
  // reasons come from the destination.
  std::string FormatCsv() const;

  // The instances of the rows, newest failure first.
  std::vector<std::string> ListInstanceIds() const;

  bool Contains(const std::string& instanceId) const;

  size_t GetSize() const;

  void Clear();

  // The rows as a JSON document, and back: Load() replaces every row with
  // those of a document that Serialize() wrote, and returns false, the rows
  // untouched, for anything else.
  std::string Serialize() const;
  bool Load(const std::string& document);

  // Hands the document to "write" when the rows changed since the last
  // Save() (or Load()); one writer at a time, in the order of the changes.
  void Save(const std::function<void(const std::string&)>& write);

private:
  struct Failure
  {
    std::string instanceId;
    std::string sopInstanceUid;
    std::string reason;
    std::time_t time = 0;
    uint64_t attempts = 0;
  };

  typedef std::list<Failure> Rows;

  void Evict();                               // Requires mutex_
  Json::Value ToJson(bool forStorage) const;  // Requires mutex_

  const size_t capacity_;
  mutable std::mutex mutex_;
  Rows failures_;                                               // oldest failure first
  std::unordered_map<std::string, Rows::iterator> byInstance_;  // into failures_
  uint64_t version_ = 0;                                        // grows with every change

  std::mutex saveMutex_;       // one Save() at a time; taken before mutex_
  uint64_t savedVersion_ = 0;  // guarded by saveMutex_
};
