#pragma once

#include "Plugin/DeliveryCheckpoint.h"
#include "Plugin/InstancesToSynchronize.h"
#include "Plugin/RecentFailures.h"
#include "VelkarnFramework/Sources/SharedMessageQueue.h"

#include <boost/noncopyable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

// The watch worker's loop: takes the queued instances, groups those that
// arrive close together into batches of about 5 MiB, sends each batch and
// keeps the counters.
//
// The next batch is read from the host while the current one is on the
// wire (sent from a thread of the loop): at most two batches are held, and
// batches are sent, tagged and counted one after the other, in order. A
// batch read ahead is taken apart again, its instances taken anew, when the
// settings changed meanwhile (a disconnect, another destination, an option)
// or when it holds an instance of the batch that was on the wire (which may
// have tagged it since).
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
  // passed (or was ended early), or else new batches from the queue (waiting
  // at most 100 ms for the first instance of each), each read while the one
  // before it is on the wire, until the queue stays empty, a batch is held
  // back or the keep-running flag is cleared. Returns with no batch on the
  // wire. Never raises: errors are logged and counted.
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
    bool automatedDeletion = false;
    bool automatedRecovery = false;
    bool hasActiveServer = false;
    std::string synchronizationUuid;

    bool operator==(const Settings& other) const;
  };

  // A filled batch, and the instances taken for it.
  struct Prepared
  {
    Settings settings;
    std::unique_ptr<InstancesToSynchronize> batch;
    std::vector<TakenInstance> taken;
    std::vector<TakenInstance> unreadable;  // counted as errors already
  };

  // The batch on the wire. The sender thread writes "failure" and "fatal";
  // the loop reads them once it has joined the thread.
  struct Transfer
  {
    std::unique_ptr<InstancesToSynchronize> batch;
    std::vector<TakenInstance> taken;
    std::vector<std::string> ids;   // to name the instances if the transfer raises
    std::vector<std::string> uids;  // (the batch is emptied by a transfer that completes)
    uint64_t count = 0;
    uint64_t size = 0;
    bool automatedRecovery = false;
    std::string failure;       // what the transfer raised
    std::exception_ptr fatal;  // memory exhaustion: raised again on the loop's thread
    std::thread thread;
  };

  static Settings ReadSettings();

  // The instances given back by a batch read ahead come first, then the
  // queue's.
  bool Take(TakenInstance& target);

  // Takes instances and fills a batch with them; false when none is to be
  // sent (nothing queued, the instance dropped, no destination, a stop).
  // "readAhead": another batch is on the wire, and the instances taken still
  // count as pending.
  bool Prepare(Prepared& target, bool readAhead);

  // Publishes the instances taken but not on the wire yet: those given back,
  // plus "readAhead".
  void PublishReadAhead(size_t readAhead);

  // A batch read ahead is not sent: its instances are taken again, before
  // the queue's (the unreadable ones have ended).
  void GiveBack(Prepared& prepared);

  // Adds the instance to the batch. An instance that cannot be read is
  // logged, counted as an error and remembered, and false is returned; the
  // batch goes on.
  bool AddSafely(InstancesToSynchronize& batch, const TakenInstance& instance);

  // Hands the filled batch of the "taken" instances to the sender thread.
  void StartSending(std::unique_ptr<InstancesToSynchronize> batch, std::vector<TakenInstance>&& taken,
                    const std::string& synchronizationUuid);

  // Runs on the sender thread.
  static void Execute(Transfer& transfer);

  // Waits for the batch on the wire, if any, and accounts for it; gives the
  // identifiers of its instances.
  std::vector<std::string> FinishSending();

  // Sends the filled batch and accounts for it, on this thread.
  void Send(std::unique_ptr<InstancesToSynchronize> batch, std::vector<TakenInstance>&& taken,
            const std::string& synchronizationUuid);

  // Advances the delivery checkpoint while the option is on.
  void AdvanceCheckpoint(bool force);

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

  std::unique_ptr<Transfer> sending_;    // the batch on the wire, if any
  std::deque<TakenInstance> givenBack_;  // taken again before the queue
  std::vector<TakenInstance> held_;      // the batch waiting for its retry
  std::string heldUuid_;                 // the synchronization UUID it failed under
  unsigned int attempts_;                // failed attempts of the held batch
  std::chrono::steady_clock::time_point retryTime_;
  std::minstd_rand jitter_;
};
