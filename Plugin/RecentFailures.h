#pragma once

#include <json/value.h>
#include <boost/noncopyable.hpp>

#include <cstddef>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>

// The last instances that could not be synchronised, with the reason, newest
// last: what the administrator reads on "/api/failures" to see why
// "InstancesError" grew. Bounded: beyond the capacity the oldest entry goes.
//
// Thread-safe: the watch worker adds, REST handlers read, each call under the
// object's own mutex (an innermost lock: nothing else is called while it is
// held).
class RecentFailures : public boost::noncopyable
{
public:
  static const size_t DEFAULT_CAPACITY = 100;

  explicit RecentFailures(size_t capacity = DEFAULT_CAPACITY);

  // "sopInstanceUid" may be empty when the instance could not be read. "time"
  // is the wall-clock time of the failure.
  void Add(const std::string& instanceId, const std::string& sopInstanceUid, const std::string& reason,
           std::time_t time);

  // A JSON array, newest first, of {"ID", "SOPInstanceUID", "Reason",
  // "Time"}, "Time" in ISO 8601 UTC ("2026-01-31T23:59:59Z").
  void Format(Json::Value& target) const;

  size_t GetSize() const;

  void Clear();

private:
  struct Failure
  {
    std::string instanceId;
    std::string sopInstanceUid;
    std::string reason;
    std::time_t time;
  };

  const size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<Failure> failures_;  // oldest first
};
