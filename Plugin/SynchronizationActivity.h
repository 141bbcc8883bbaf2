#pragma once

#include <boost/noncopyable.hpp>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// What the synchronization engine is doing and how its last batches and
// connection tests went, for "/api/status" and "/metrics": the batch on the
// wire, the batch held back for a retry, the last success, the last error,
// whether the destination was reachable last time, and a histogram of the
// batches' durations.
//
// Thread-safe: the watch worker and the test-connection handler write, REST
// handlers read; every call takes the object's own mutex (an innermost lock:
// nothing else is called while it is held).
class SynchronizationActivity : public boost::noncopyable
{
public:
  typedef std::chrono::system_clock Clock;

  struct Snapshot
  {
    uint64_t inFlight = 0;  // instances of the batches being sent (at most two)
    bool retrying = false;  // a batch is held back for a retry
    Clock::time_point nextRetry;
    bool hasLastSuccess = false;
    Clock::time_point lastSuccess;
    bool hasLastError = false;
    Clock::time_point lastErrorTime;
    std::string lastErrorReason;
    bool destinationUp = false;  // false until a batch or a test succeeds
    // The last attempt found the destination unreachable, and nothing was
    // delivered since: the batch on the wire, if any, is another attempt.
    bool failing = false;

    // Batch durations: count of the batches whose duration is at most
    // GetDurationBounds()[i], for each i (cumulative); then all of them.
    std::vector<uint64_t> durationBuckets;
    uint64_t durationCount = 0;
    double durationSumSeconds = 0;

    // Whether the engine is retrying: a batch is held back for a retry, or
    // is on the wire after an attempt that found the destination
    // unreachable (until an attempt delivers something).
    bool IsRetrying() const { return retrying || (inFlight > 0 && failing); }
  };

  // Upper bounds, in seconds and increasing, of the duration histogram's
  // buckets: from a small batch on a local network (50 ms) to a 5 MiB batch
  // on a slow line (60 s).
  static const std::vector<double>& GetDurationBounds();

  SynchronizationActivity();

  // A batch of "instances" goes on the wire; it ends with EndSending() of
  // the same count. Two batches may be on the wire at once.
  void StartSending(uint64_t instances);
  void EndSending(uint64_t instances);

  // A batch waits for a retry at "nextRetry"; it ends with EndRetrying().
  void StartRetrying(Clock::time_point nextRetry);
  void EndRetrying();

  // The outcome of a batch sent in "duration", from its first upload: every
  // instance was accepted, or not, with the reason. "unreachable": the
  // destination gave no usable answer (no connection, a timeout, a server
  // error), which marks it down; a refusal is an answer, which marks it up.
  // "delivered" instances of a failed batch were accepted all the same: each
  // is a success, whatever became of its neighbours.
  void RecordBatchSuccess(std::chrono::microseconds duration);
  void RecordBatchFailure(std::chrono::microseconds duration, const std::string& reason, bool unreachable,
                          uint64_t delivered = 0);

  // A batch whose transfer raised: the last error, nothing else known.
  void RecordBatchError(const std::string& reason);

  // The outcome of a connection test: whether the destination is up. A
  // failed test is no failed synchronization: its reason is the test's
  // answer, not the last error.
  void RecordTestSuccess();
  void RecordTestFailure(bool unreachable);

  // Another destination (or none): what was failing is forgotten.
  void ForgetFailing();

  Snapshot GetSnapshot() const;

private:
  void RecordDuration(std::chrono::microseconds duration);

  mutable std::mutex mutex_;
  Snapshot state_;
  std::vector<uint64_t> bucketCounts_;  // not cumulative: batches in (bound i-1, bound i]
};

// Marks a batch as on the wire for the scope's lifetime, whatever way the
// scope is left.
class SendingScope : public boost::noncopyable
{
public:
  SendingScope(SynchronizationActivity& activity, uint64_t instances)
      : activity_(activity), instances_(instances)
  {
    activity_.StartSending(instances);
  }
  ~SendingScope() { activity_.EndSending(instances_); }

private:
  SynchronizationActivity& activity_;
  const uint64_t instances_;
};

// The engine's activity, process-wide; lives until the library is unloaded.
extern SynchronizationActivity synchronizationActivity_;
