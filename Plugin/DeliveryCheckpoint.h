#pragma once

#include "VelkarnFramework/Sources/SharedMessageQueue.h"

#include <boost/noncopyable.hpp>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>

// How far the delivery of new instances has come, as a point in the host's
// change log: every "NewInstance" change up to that sequence number was
// handed to a batch that ended (sent, refused or skipped). Kept in the host's
// global property 5468 as {"LastChange": <sequence number>}, so that the
// instances left pending by a restart (or a crash) are queued again at the
// next start-up. Used only while the option AutomatedRecovery is on.
//
// The change listener gives identifiers, not sequence numbers: the watch
// worker reports the identifiers whose batch ended (MarkEnded), and Advance()
// walks the log forward from the point over the changes whose instance ended,
// stopping at the first one still pending.
//
// Thread-safe: the watch worker reports and advances; REST handlers and the
// start-up move the point. Every call holds the object's mutex, also across
// its host calls (internal REST, global property). Lock order: it may be
// taken with threadsControlMutex_ held, never with PluginConfiguration::Lock
// held; the pending queue's mutex may be taken inside it.
class DeliveryCheckpoint : public boost::noncopyable
{
public:
  static const int32_t GLOBAL_PROPERTY = 5468;

  // The point is saved at most this often while the worker runs.
  static const std::chrono::seconds SAVE_INTERVAL;

  // Before the point is known (Load, MoveToEnd or QueueChangesAfter), Advance
  // does nothing and MarkEnded records nothing.
  DeliveryCheckpoint();

  // The instance's batch ended: its change no longer holds the point back.
  // Called on the watch worker's thread.
  void MarkEnded(const std::string& instanceId);

  // Walks the log forward over the changes that no longer hold the point
  // back and saves the point when it moved, unless the last save is more
  // recent than SAVE_INTERVAL and "force" is false. Host errors are logged,
  // not raised. Called on the watch worker's thread.
  void Advance(bool force);

  // The point becomes the end of the log now, and is saved: what the log
  // holds so far will never be resumed (the option was just turned on, the
  // pending instances were cleared). Host errors are logged, not raised.
  void MoveToEnd();

  // Start-up: queues on "target", as new (not replayed) instances, the
  // "NewInstance" changes after the stored point, in order; returns how many.
  // Without a stored point (or with one that cannot be read) it moves to the
  // end of the log instead, queuing nothing: turning the option on never
  // uploads the whole history by surprise. Raises the host's errors.
  uint64_t QueueChangesAfter(Velkarn::SharedMessageQueue& target);

  // Forgets the point in memory (the stored one stays); for tests and for a
  // plug-in whose option was turned off.
  void Forget();

  // Whether the point is known, and its value.
  bool GetPoint(uint64_t& target) const;

private:
  // Requires mutex_. Reads the stored point; false when there is none.
  bool LoadStored(uint64_t& target) const;

  // Requires mutex_. Saves point_; a refused write is logged.
  void Save();

  // Requires mutex_. The sequence number of the last change of the log.
  uint64_t ReadEndOfLog() const;

  mutable std::mutex mutex_;
  bool known_;
  uint64_t point_;
  uint64_t savedPoint_;
  std::chrono::steady_clock::time_point lastSave_;
  std::unordered_set<std::string> ended_;  // instances ended whose change is after the point
};
