#pragma once

#include "VelkarnFramework/Sources/SharedMessageQueue.h"

#include <atomic>
#include <cstdint>

// The synchronization engine's process-wide state and its two worker bodies.
// Started and stopped through WorkerControl.h.

// The instances waiting to be sent (PendingInstance elements). Fed by the
// change listener (host threads) and the history scan; drained by the watch
// worker; cleared by clear-pending. Lives until the library is unloaded.
extern Velkarn::SharedMessageQueue pendingInstances_;

// Counters since start-up, never reset. Written by the watch worker only,
// read by the status handler without a lock (relaxed atomics: one reading may
// mix values from before and after a batch).
extern std::atomic<uint64_t> countSuccess_;    // instances in batches sent successfully
extern std::atomic<uint64_t> countErrors_;     // instances in batches that failed or raised
extern std::atomic<uint64_t> transferedSize_;  // bytes handed to transfers, whatever their outcome

// More instances join a batch only while its total size is at most this.
static const uint64_t SYNCHRONIZATION_BATCH_SIZE = 5 * 1024 * 1024;

// Milliseconds of every wait on the pending queue: a batch is closed once the
// queue has stayed empty that long.
static const int32_t PENDING_QUEUE_WAIT = 100;

// The watch worker: runs SynchronizeNextBatch(pendingInstances_) while
// watchInstancesContinue_ is set. The flag is tested between iterations only,
// so a stop waits for the batch in flight.
void WatchInstancesWorker();

// One iteration of the watch worker on "queue": takes one instance (waiting at
// most PENDING_QUEUE_WAIT), and, if AutomatedRouting is on or the instance
// comes from a replay, and a server is active, makes a batch of it and of the
// instances that follow close behind, sends it and updates the counters.
// Never raises: errors are logged, the batch and the instance being handled
// are dropped. Called on the watch worker's thread; takes
// PluginConfiguration::Lock briefly, never threadsControlMutex_.
void SynchronizeNextBatch(Velkarn::SharedMessageQueue& queue);

// The history-scan worker: ScanAllChanges(pendingInstances_,
// scanAllChangesContinue_).
void ScanAllChangesWorker();

// Reads the host's change history page by page (100 changes, 100 ms apart)
// from the start, while "keepRunning" is set, and queues every "NewInstance"
// on "target" as a replayed PendingInstance. Returns after the last page, or
// at the first error, which is logged; the instances queued until then stay
// queued. Never raises. Takes no lock of the plug-in except the queue's.
void ScanAllChanges(Velkarn::SharedMessageQueue& target, const std::atomic<bool>& keepRunning);
