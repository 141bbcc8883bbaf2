#pragma once

#include "Plugin/DeliveryCheckpoint.h"
#include "Plugin/InstancesToSynchronize.h"
#include "Plugin/RecentFailures.h"
#include "VelkarnFramework/Sources/SharedMessageQueue.h"

#include <boost/noncopyable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

// The watch worker's loop: takes the queued instances, groups those that
// arrive close together into batches of about 5 MiB, sends each batch and
// keeps the counters.
//
// With the option AutomatedRecovery on, a batch that finds the destination
// unreachable is neither counted nor dropped: the loop keeps its identifiers
// (the files are read again at the retry) and tries it again after a
// back-off (1 s, doubling, at most 5 min, with jitter) while new instances
// wait in the queue. Clearing the keep-running flag (clear-pending, host
// stop), a disconnect or another destination (a new synchronization UUID)
// and switching the option off end the wait at once. The instances whose
// batch ended are reported to the delivery checkpoint.
//
// Used by one thread, the watch worker's; takes PluginConfiguration::Lock
// briefly (never while holding another lock), never threadsControlMutex_.
class SynchronizationLoop : public boost::noncopyable
{
public:
  // "keepRunning" is checked between iterations, between the instances of a
  // batch while it is filled and sent, and during a back-off. "checkpoint"
  // may be null (nothing is reported). "initialBackoff" is the first wait
  // before a retry (tests shorten it).
  SynchronizationLoop(Velkarn::SharedMessageQueue& queue, const std::atomic<bool>& keepRunning,
                      RecentFailures& failures, DeliveryCheckpoint* checkpoint,
                      std::chrono::milliseconds initialBackoff = std::chrono::seconds(1));

  ~SynchronizationLoop();

  // One iteration: the retry of the batch held back, once its back-off has
  // passed (or was ended early), or else one new batch from the queue
  // (waiting at most 100 ms for its first instance). Never raises: errors are
  // logged and counted.
  void RunOnce();

  // RunOnce() while the keep-running flag is set, advancing the delivery
  // checkpoint between iterations (and once more at the end) while the option
  // is on.
  void Run();

  // Instances held back for a retry (0 when none).
  size_t CountHeldInstances() const { return held_.size(); }

  // The wait before the retry number "attempt" (1 for the first), without
  // jitter: initialBackoff doubled (attempt - 1) times, at most 5 min.
  static std::chrono::milliseconds GetBackoff(std::chrono::milliseconds initialBackoff, unsigned int attempt);

private:
  struct TakenInstance
  {
    std::string instanceId;
    bool isReplay = false;
  };

  struct Settings
  {
    bool automatedRouting = true;
    bool automatedRecovery = false;
    bool hasActiveServer = false;
    std::string synchronizationUuid;
  };

  static Settings ReadSettings();

  bool Take(TakenInstance& target);

  // Adds the instance to the batch. An instance that cannot be read is
  // logged, counted as an error and remembered; the batch goes on.
  void AddSafely(InstancesToSynchronize& batch, const TakenInstance& instance);

  // Sends the filled batch of the "taken" instances and accounts for it.
  void Send(InstancesToSynchronize& batch, std::vector<TakenInstance>& taken);

  // The batch's instances ended: reported to the checkpoint when the option
  // is on (replays excepted: they are not part of the stream of new
  // instances).
  void MarkEnded(const std::vector<TakenInstance>& taken, bool automatedRecovery);

  void Hold(std::vector<TakenInstance>& taken, const std::string& reason);

  // Tells the engine's activity (status, metrics) how the batch of "count"
  // instances went, once it has an outcome other than a retry.
  static void RecordOutcome(const InstancesToSynchronize::Outcome& outcome, uint64_t count);

  // Waits for the retry time of the held batch, then sends it again.
  void Retry();

  void RecordFailure(const std::string& instanceId, const std::string& sopInstanceUid,
                     const std::string& reason);

  void SetHeld(std::vector<TakenInstance>&& held);

  Velkarn::SharedMessageQueue& queue_;
  const std::atomic<bool>& keepRunning_;
  RecentFailures& failures_;
  DeliveryCheckpoint* checkpoint_;
  const std::chrono::milliseconds initialBackoff_;

  std::vector<TakenInstance> held_;  // the batch waiting for its retry
  std::string heldUuid_;             // the synchronization UUID it failed under
  unsigned int attempts_;            // failed attempts of the held batch
  std::chrono::steady_clock::time_point retryTime_;
  std::minstd_rand jitter_;
};
