/*
 * Keeps the engine's counters and last outcomes in one Snapshot guarded by a mutex, with raw
 * per-bucket duration counts beside it. Each writer locks, updates a few fields and returns.
 * RecordDuration runs only inside callers that already hold the lock. GetSnapshot copies the state
 * and turns the raw counts into cumulative ones, so readers see one consistent view.
 */
#include "Plugin/SynchronizationActivity.h"

#include <algorithm>

SynchronizationActivity synchronizationActivity_;

const std::vector<double>& SynchronizationActivity::GetDurationBounds()
{
  // A function-local static is built on the first call, so the bounds exist before the global
  // object's constructor needs them.
  static const std::vector<double> bounds{0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};
  return bounds;
}

SynchronizationActivity::SynchronizationActivity() : bucketCounts_(GetDurationBounds().size(), 0) {}

void SynchronizationActivity::StartSending(uint64_t instances)
{
  std::lock_guard<std::mutex> lock(mutex_);
  state_.inFlight += instances;
}

void SynchronizationActivity::EndSending(uint64_t instances)
{
  std::lock_guard<std::mutex> lock(mutex_);
  // Clamped: with 3 in flight, EndSending(5) leaves 0 rather than wrapping around.
  state_.inFlight -= std::min(instances, state_.inFlight);
}

void SynchronizationActivity::StartRetrying(Clock::time_point nextRetry)
{
  std::lock_guard<std::mutex> lock(mutex_);
  state_.retrying = true;
  state_.nextRetry = nextRetry;
}

void SynchronizationActivity::EndRetrying()
{
  std::lock_guard<std::mutex> lock(mutex_);
  state_.retrying = false;
}

void SynchronizationActivity::RecordDuration(std::chrono::microseconds duration)
{
  const double seconds = std::chrono::duration<double>(duration).count();
  const std::vector<double>& bounds = GetDurationBounds();
  // Takes the first bound not below the duration, so 0.3 s lands in the 0.5 s bucket. A batch over
  // 60 s lands in no bucket but still adds to durationCount and the sum, which serve as the final
  // "all of them" bucket.
  for (size_t i = 0; i < bounds.size(); i++)
  {
    if (seconds <= bounds[i])
    {
      bucketCounts_[i]++;
      break;
    }
  }
  state_.durationCount++;
  state_.durationSumSeconds += seconds;
}

void SynchronizationActivity::RecordBatchSuccess(std::chrono::microseconds duration)
{
  std::lock_guard<std::mutex> lock(mutex_);
  RecordDuration(duration);
  state_.hasLastSuccess = true;
  state_.lastSuccess = Clock::now();
  state_.destinationUp = true;
  state_.failing = false;
}

void SynchronizationActivity::RecordBatchFailure(std::chrono::microseconds duration,
                                                 const std::string& reason, bool unreachable,
                                                 uint64_t delivered)
{
  std::lock_guard<std::mutex> lock(mutex_);
  RecordDuration(duration);
  state_.hasLastError = true;
  state_.lastErrorTime = Clock::now();
  state_.lastErrorReason = reason;
  state_.destinationUp = !unreachable;
  // An unreachable destination with nothing delivered marks the engine as failing. Any delivered
  // instance instead records a success at the error's time.
  state_.failing = unreachable && delivered == 0;
  if (delivered > 0)
  {
    state_.hasLastSuccess = true;
    state_.lastSuccess = state_.lastErrorTime;
  }
}

void SynchronizationActivity::RecordBatchError(const std::string& reason)
{
  std::lock_guard<std::mutex> lock(mutex_);
  // Leaves reachability, failing and the histogram unchanged: a transfer that raised tells nothing
  // about them.
  state_.hasLastError = true;
  state_.lastErrorTime = Clock::now();
  state_.lastErrorReason = reason;
}

void SynchronizationActivity::RecordTestSuccess()
{
  std::lock_guard<std::mutex> lock(mutex_);
  state_.destinationUp = true;
}

void SynchronizationActivity::RecordTestFailure(bool unreachable)
{
  std::lock_guard<std::mutex> lock(mutex_);
  state_.destinationUp = !unreachable;
}

void SynchronizationActivity::ForgetFailing()
{
  std::lock_guard<std::mutex> lock(mutex_);
  state_.failing = false;
}

SynchronizationActivity::Snapshot SynchronizationActivity::GetSnapshot() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  Snapshot snapshot = state_;
  snapshot.durationBuckets.resize(bucketCounts_.size());
  uint64_t cumulative = 0;
  // Running sums: raw counts {1, 0, 2} become {1, 1, 3}.
  for (size_t i = 0; i < bucketCounts_.size(); i++)
  {
    cumulative += bucketCounts_[i];
    snapshot.durationBuckets[i] = cumulative;
  }
  return snapshot;
}
