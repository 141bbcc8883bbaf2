#pragma once

#include "Plugin/DeliveryCheckpoint.h"
#include "Plugin/RecentFailures.h"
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
extern std::atomic<uint64_t> countSuccess_;  // instances in batches sent successfully
extern std::atomic<uint64_t> countErrors_;   // instances in batches that failed or raised
// bytes of the batches whose transfer ended, whatever their outcome (a batch
// cancelled by a stop or held for a retry counts once, when it ends)
extern std::atomic<uint64_t> transferedSize_;

// Instances held back by the watch worker for a retry once the destination
// is reachable again (AutomatedRecovery). Written by the watch worker, read
// by the status handler.
extern std::atomic<uint64_t> retryingInstances_;

// What became of the instances, since start-up, for the status and the tests
// that wait for it: the instances that the change listener queued; those
// that the watch worker ended without sending them because automated routing
// was off, no destination was connected or they were deleted meanwhile, and
// those that clear-pending removed; those it did not send because the
// destination has them already (tagged with the current synchronization
// UUID, or twice in one batch); and the batches that travelled and whose
// instances are counted. Every queued instance ends in exactly one of
// countSuccess_, countErrors_, countDropped_ and countSkipped_. Relaxed
// atomics, like the counters above. (Pending instances are
// pendingInstances_.CountWaiting(): the watch worker takes them with Take().)
extern std::atomic<uint64_t> countReceived_;
extern std::atomic<uint64_t> countDropped_;
extern std::atomic<uint64_t> countSkipped_;
extern std::atomic<uint64_t> batchesEnded_;

// The new instances (not replayed ones) that the watch worker ended unsent
// because no destination was connected when their turn came, since start-up
// or since the last replay started, which queues them again. Part of
// countDropped_, which also counts what routing off, deletions and
// clear-pending dropped. Written by the watch worker and by replay (reset),
// read by the status handler; relaxed atomic.
extern std::atomic<uint64_t> countArrivedDisconnected_;

// The instances sent de-identified, and those refused because they could not
// be de-identified (counted in countErrors_ too, each listed in
// recentFailures_ with its reason, left untagged), since start-up. No
// de-identifier is built into this version: with de-identification on, every
// instance is refused (InstancesToSynchronize::AddInstance), and
// countDeidentified_ stays 0. Written by the watch worker, read by the status
// and the metrics; relaxed atomics.
extern std::atomic<uint64_t> countDeidentified_;
extern std::atomic<uint64_t> countDeidentificationRefused_;

// The instances that could not be synchronised, for "/api/failures"; kept in
// the global property RecentFailures::GLOBAL_PROPERTY.
extern RecentFailures recentFailures_;

// Reads the stored failure list (at start-up); logs a list it cannot read,
// which then starts empty. Raises nothing but the host's failures.
void LoadFailures();

// Stores the failure list if it changed since it was last stored or read;
// a refusal of the host is logged.
void SaveFailures();

// The writer of the list's document, for the watch worker's loop.
void WriteFailures(const std::string& document);

// How far the delivery of new instances has come in the host's change log
// (AutomatedRecovery), for resuming after a restart.
extern DeliveryCheckpoint deliveryCheckpoint_;

// Set when the host has started with AutomatedRecovery on, a destination and
// AutomatedRouting: the next watch worker first queues the instances that
// the change log holds after the delivery checkpoint. Cleared by it.
extern std::atomic<bool> resumeAtStart_;

// More instances join a batch only while its total size is at most this.
static const uint64_t SYNCHRONIZATION_BATCH_SIZE = 5 * 1024 * 1024;

// Changes read per page by the history scan (ScanAllChanges). The scan
// pauses between pages, so this bounds how fast a replay fills the pending
// queue: 1,000 changes every 100 ms keep ahead of the fastest sender (small
// instances go at 1,000 - 2,000 a second), where pages of 100 held a replay
// of small instances to the scan's pace.
static const uint32_t SCAN_PAGE_CHANGES = 1000;

// Milliseconds of every wait on the pending queue: a batch is closed once the
// queue has stayed empty that long.
static const int32_t PENDING_QUEUE_WAIT = 100;

// The watch worker: a SynchronizationLoop over pendingInstances_ while
// watchInstancesContinue_ is set (after the resume of resumeAtStart_, if
// set). The flag is tested between iterations and between the instances of a
// batch, so a stop waits at most for the request in flight.
void WatchInstancesWorker();

// The history-scan worker: ScanAllChanges(pendingInstances_,
// scanAllChangesContinue_).
void ScanAllChangesWorker();

// The verification worker: a DeliveryVerification of the settings published
// last, over pendingInstances_, while verifyDeliveryContinue_ is set,
// reporting to verificationProgress_ (started beforehand by its caller) and
// ending with an audit line.
void VerifyDeliveryWorker();

// Reads the host's change history page by page (SCAN_PAGE_CHANGES changes,
// 100 ms apart) from the start, while "keepRunning" is set, and queues every
// "NewInstance" on "target" as a replayed PendingInstance. Returns after the
// last page, or at the first error, which is logged; the instances queued
// until then stay queued. Never raises. Takes no lock of the plug-in except
// the queue's.
void ScanAllChanges(Velkarn::SharedMessageQueue& target, const std::atomic<bool>& keepRunning);
