#pragma once

#include "Plugin/DeliveryCheckpoint.h"
#include "Plugin/InstancesToSynchronize.h"
#include "Plugin/RecentFailures.h"
#include "Plugin/SynchronizationSettings.h"
#include "Plugin/WorkerThreadPool.h"
#include "VelkarnFramework/Sources/SharedMessageQueue.h"

#include <boost/noncopyable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

// The watch worker's loop: takes the queued instances, groups those that
// arrive close together into batches of about 5 MiB, sends each batch and
// keeps the counters.
//
// The next batch is read from the host while the current one is on the
// wire (sent from a thread of the loop's pool, which lives as long as the
// loop), and goes on the wire as soon as it is full, on a connection of its
// own, while the batch before it still travels or awaits its answer: the
// link does not sit idle for the answer's round trip and the tagging. At
// most two batches are on the wire, and nothing more is read while they are
// (at most two batches in memory). Batches are tagged and counted one after
// the other, in order, whatever order their answers come in. The batch read
// ahead decides nothing on its own: an instance that would be dropped
// (routing off, no destination) goes back to the queue. It waits for the
// batch before it to be accounted for when the settings changed meanwhile
// (another generation: it goes back to the queue whole), or when it holds an
// instance of that batch (which may tag it). Its instances are counted,
// reported and ended only once it goes on the wire. When the older batch on
// the wire is held for a retry or cancelled, the newer one is abandoned (a
// retry goes first, whatever the newer one delivered): nothing of it is
// tagged or counted, and its instances go back to the queue behind the older
// one's.
//
// Nothing taken is lost: an instance that the loop has taken from the queue
// either ends (sent, refused by the destination or by the de-identification,
// counted as an error, dropped because routing is off, no destination is
// connected or it was deleted, skipped because the destination has it) or
// goes back to the front of the queue, in order: a batch abandoned while it
// fills, a batch cancelled by a stop before its transfer, and the batch held
// for a retry when the worker stops.
//
// A stop (the keep-running flag cleared) or another destination (a new
// destination generation of the settings) abandons the batch on the wire:
// the host cancels its request within 50 ms, nothing of it is tagged or
// counted, and its instances go back to the front of the queue, so that no
// stop, clear-pending or change of destination waits for a destination that
// does not answer.
//
// With the option AutomatedRecovery on, a batch that finds the destination
// unreachable is neither counted nor dropped: the loop keeps its identifiers
// (the files are read again at the retry) and tries it again after a
// back-off (1 s, doubling, at most 5 min, with jitter; at least the
// Retry-After that the destination gave) while new instances wait in the
// queue. Clearing the keep-running flag (then
// PluginConfiguration::WakeWaiters), a disconnect or another destination (a
// new synchronization UUID) and switching the option off end the wait at
// once. The instances whose batch ended are reported to the delivery
// checkpoint.
//
// Used by one thread, the watch worker's; reads the published settings once
// per decision, takes no lock of the plug-in but the queue's and the
// publication's, never threadsControlMutex_.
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

  // Puts the batch held for a retry, if any, back in the queue.
  ~SynchronizationLoop();

  // One iteration: the retry of the batch held back, once its back-off has
  // passed (or was ended early), or else new batches from the queue (waiting
  // at most 100 ms for the first instance), each read while the one before
  // it is on the wire, until the queue stays empty, a batch is held back or
  // the keep-running flag is cleared. Returns with no batch on the wire and
  // no instance in hand but the held batch, which goes back to the queue too
  // once the flag is cleared. Never raises: errors are logged and counted.
  void RunOnce();

  // RunOnce() while the keep-running flag is set, advancing the delivery
  // checkpoint between iterations (and once more at the end) while the option
  // is on.
  void Run();

  // Where the failure list is kept: handed the list's document at the end of
  // every iteration that changed it. Empty (the default): kept in memory.
  void SetFailuresWriter(const std::function<void(const std::string&)>& writer) { failuresWriter_ = writer; }

  // Instances held back for a retry (0 when none).
  size_t CountHeldInstances() const { return held_.size(); }

  // The wait before the retry number "attempt" (1 for the first), without
  // jitter: initialBackoff doubled (attempt - 1) times, at most 5 min.
  static std::chrono::milliseconds GetBackoff(std::chrono::milliseconds initialBackoff, unsigned int attempt);

private:
  typedef std::shared_ptr<const SynchronizationSettings> SettingsPointer;

  struct TakenInstance
  {
    std::string instanceId;
    bool isReplay = false;
  };

  struct Unreadable
  {
    std::string instanceId;
    std::string reason;   // for the failure list
    std::string logLine;  // written once the batch goes on the wire
  };

  // A batch being filled, and what became of every instance taken for it.
  // Nothing of it is counted, reported or ended before it goes on the wire
  // (Commit), so that it can be given back whole.
  struct Prepared
  {
    SettingsPointer settings;
    std::unique_ptr<InstancesToSynchronize> batch;
    std::vector<TakenInstance> taken;    // in order, whatever became of them
    std::vector<TakenInstance> added;    // in the batch, in order
    std::vector<Unreadable> unreadable;  // could not be read from the host
    uint64_t gone = 0;                   // deleted meanwhile
    uint64_t alreadySent = 0;            // tagged with the UUID, or twice in the batch
    bool fromQueue = true;               // false for a retry: its instances left the queue's count
    bool closed = false;                 // takes no more instances
    // Could not leave the host as they are (de-identification).
    std::vector<InstancesToSynchronize::Refusal> refused;
  };

  // The batch on the wire. The sender (a task of the pool) writes "failure",
  // then makes "finished" ready; the loop reads them once it is.
  struct Transfer
  {
    std::unique_ptr<InstancesToSynchronize> batch;
    std::vector<TakenInstance> added;
    std::vector<std::string> ids;   // to name the instances if the transfer raises
    std::vector<std::string> uids;  // (the batch is emptied by a transfer that completes)
    uint64_t count = 0;
    uint64_t size = 0;
    bool automatedRecovery = false;
    uint64_t destinationGeneration = 0;  // of the settings it was prepared under
    std::string synchronizationUuid;     // of those settings
    std::atomic<bool> abandoned{false};  // cancels the transfer (the batch before it did not go through)
    std::string failure;                 // what the transfer raised
    std::promise<void> done;
    std::future<void> finished = done.get_future();
  };

  // Takes one instance from the queue, waiting at most "wait" ms (none when
  // negative).
  bool Take(TakenInstance& target, int32_t wait);

  // The next instance for a batch: waits at most the queue wait; for a batch
  // read ahead ("onTheWire" not null), as long as that transfer goes on.
  bool TakeForBatch(TakenInstance& target, const Transfer* onTheWire);

  // Takes instances and fills a batch with them; false when none is to be
  // sent (nothing queued, the instance dropped or given back, a stop).
  bool Prepare(Prepared& target, const Transfer* onTheWire);

  // Adds instances until the batch is full or closed, the queue stays empty
  // for the queue wait (or, read ahead, the batch on the wire ends: closed
  // then if the queue had stayed empty that long meanwhile); false when a
  // stop gave it back.
  bool Fill(Prepared& target, const Transfer* onTheWire);

  // Adds the instance, the last of "target.taken", to the batch; false when
  // the batch must close (the instance went back to the queue for the next
  // one).
  bool Add(Prepared& target, const TakenInstance& instance);

  // Returns the instances to the front of the queue, in order.
  void PutBack(const std::vector<TakenInstance>& instances, uint64_t taken);

  // A batch read ahead is not sent: every instance taken for it goes back to
  // the front of the queue, in order.
  void GiveBack(Prepared& prepared);

  // Instances ended unsent: routing off or no destination. "taken" of them
  // leave the queue's count.
  void Drop(const std::vector<TakenInstance>& instances, const SynchronizationSettings& settings,
            uint64_t taken);

  // The batch goes on the wire: what became of the instances not added is
  // counted and reported now.
  void Commit(Prepared& prepared);

  // Hands the filled batch to the sender thread.
  void StartSending(Prepared& prepared);

  // Runs on a thread of the pool.
  static void Execute(Transfer& transfer);

  // Whether the sender of "transfer" has ended.
  static bool HasEnded(const Transfer& transfer);

  // Waits for the oldest batch on the wire, if any, and accounts for it
  // (tags and counts); gives the identifiers of its instances. A batch
  // cancelled or held gives back "readAhead" (if any) and abandons the newer
  // batch on the wire (if any) first, so that nothing overtakes it.
  std::vector<std::string> FinishSending(Prepared* readAhead);

  // Abandons the newer batch on the wire, if any, once it has ended: its
  // instances go back to the front of the queue, nothing of it counted.
  void AbandonNewer();

  // Whether the batch read ahead may go on the wire before the batch on the
  // wire is accounted for: it is full, nothing changed since it was read, and
  // it holds no instance of that batch.
  bool MayJoin(const Prepared& readAhead) const;

  // Sends batches, each next one read while the one before is on the wire,
  // and sent as soon as it is full.
  void SendWithReadAhead(Prepared& current);

  // Advances the delivery checkpoint while the option is on.
  void AdvanceCheckpoint(bool force);

  // The instances ended: reported to the checkpoint when the option is on
  // (replays excepted: they are not part of the stream of new instances).
  void MarkEnded(const std::vector<TakenInstance>& instances, bool automatedRecovery);

  // Holds the batch for a retry after the back-off, or after "retryAfter"
  // when the destination asked for a longer wait.
  void Hold(std::vector<TakenInstance>& added, const std::string& reason, std::chrono::seconds retryAfter);

  // Puts the held batch back in the queue (a stop).
  void ReturnHeld();

  // No batch is held any more (status and activity).
  void EndRetrying();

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
  std::function<void(const std::string&)> failuresWriter_;
  DeliveryCheckpoint* checkpoint_;
  const std::chrono::milliseconds initialBackoff_;

  WorkerThreadPool pool_;                          // the senders, for the worker's lifetime
  std::deque<std::unique_ptr<Transfer>> sending_;  // the batches on the wire, oldest first, two at most
  std::vector<TakenInstance> held_;                // the batch waiting for its retry
  std::string heldUuid_;                           // the synchronization UUID it failed under
  // The SOP Instance UIDs of the held batch that its attempts may have
  // delivered (their answer lost): "already held" means sent for them.
  std::set<std::string> heldPossiblyStored_;
  unsigned int attempts_;  // failed attempts of the held batch
  std::chrono::steady_clock::time_point retryTime_;
  std::minstd_rand jitter_;
};
