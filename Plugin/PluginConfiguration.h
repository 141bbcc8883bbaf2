#pragma once

#include "Plugin/DeidentificationSettings.h"
#include "Plugin/ServerConfiguration.h"
#include "Plugin/SynchronizationSettings.h"

#include <boost/noncopyable.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

// What the administrator chose: the active server (or none), the options
// AutomatedRouting, AutomatedDeletion and AutomatedRecovery, and the
// synchronization UUID that tags every instance sent under the current
// synchronization.
//
// One process-wide instance, reached only through PluginConfiguration::Lock,
// whose lifetime holds the (non-recursive) mutex: REST handlers on host
// threads, the change listener, the watch worker and the replay all go
// through it, so each sees a consistent state. Lock order: a
// threadsControlMutex_ holder may take this lock, never the reverse; the
// destinations registry's lock is never held together with it; the pending
// queue's mutex may be taken inside it.
//
// Readers that only decide (the watch worker, the status, clear-pending) take
// the immutable SynchronizationSettings instead, published whenever a Lock
// that changed the state is released.
//
// The whole state is persisted as one styled JSON document in the host's
// global property 5467: {"SynchronizationUuid", "AutomatedRouting",
// "AutomatedDeletion", "AutomatedRecovery", "Deidentification"
// (DeidentificationSettings.h), and "ActiveServer" while a server is active}.
// The document holds the server's HTTP headers, credentials included, in
// clear. The de-identification key is held here too, in memory, but stored
// in a property of its own (DeidentificationKey.h), never in the document.
class PluginConfiguration : public boost::noncopyable
{
public:
  static const int32_t GLOBAL_PROPERTY = 5467;

  // Holds the configuration's mutex for its lifetime. Never take a second
  // Lock on the same thread while one is alive. Publishes new settings when
  // it is released after a change.
  class Lock : public boost::noncopyable
  {
  public:
    Lock();
    ~Lock();

    // The process-wide configuration, created on first use; only to be used
    // while this lock is alive.
    PluginConfiguration& GetConfiguration() { return configuration_; }

  private:
    PluginConfiguration& configuration_;
    boost::mutex::scoped_lock lock_;
  };

  // A copy of the whole state, taken before a change so that the change can
  // be undone when its save is refused (see Restore).
  class Memento : public boost::noncopyable
  {
  private:
    friend class PluginConfiguration;

    std::unique_ptr<ServerConfiguration> activeServer_;
    std::string synchronizationUuid_;
    bool automatedRouting_ = true;
    bool automatedDeletion_ = false;
    bool automatedRecovery_ = false;
    DeidentificationSettings deidentification_;
    // Not the de-identification key: once stored, it is the key, whatever
    // becomes of the change that made it.
  };

  // The settings last published (never null); takes no lock of this class
  // but the publication's own (innermost). Callable from any thread, also
  // while holding the Lock (it then gives the state before the change).
  static std::shared_ptr<const SynchronizationSettings> GetSettings();

  // The generation of the settings last published: a cheap check that a
  // snapshot still holds.
  static uint64_t GetSettingsGeneration();

  // The destination generation of the settings last published, likewise: it
  // changes only when another destination (or none) is connected.
  static uint64_t GetDestinationGeneration();

  // Blocks until settings of another generation than "generation" are
  // published, "keepRunning" is found cleared (WakeWaiters tells a waiter to
  // look), or "deadline" passes, whichever comes first. Must not be called
  // while holding the Lock.
  static void WaitForNewSettings(uint64_t generation, std::chrono::steady_clock::time_point deadline,
                                 const std::atomic<bool>& keepRunning);

  // Wakes every WaitForNewSettings, so that each looks at its keep-running
  // flag again: call it after clearing a flag.
  static void WakeWaiters();

  // Every operation below requires the Lock.

  // No active server (dropped without being unregistered from the host),
  // AutomatedRouting on, AutomatedDeletion and AutomatedRecovery off,
  // de-identification off without a key, not provisioned, a fresh
  // synchronization UUID.
  void Reset();

  void Remember(Memento& target) const;

  // Puts back the state of "memento". With "restoreServer", the active server
  // is put back too: the current one is unregistered from the host and the
  // remembered one registered again; a host error while doing so is logged,
  // not raised (this undoes a change that already failed).
  void Restore(const Memento& memento, bool restoreServer);

  // A fresh synchronization UUID, in memory only: the document keeps the old
  // one until the next save.
  void TouchSynchronizationUuid();

  // Makes a copy of "server" the active server: unregisters the previous one
  // from the host, registers the new one, then renews the synchronization
  // UUID. A host error while unregistering leaves everything unchanged; one
  // while registering leaves the new server active with the old UUID.
  void Connect(const ServerConfiguration& server);

  // Unregisters and drops the active server, if any, then renews the
  // synchronization UUID (also without an active server). A host error while
  // unregistering leaves the server active and the UUID unchanged.
  void Disconnect();

  // Imposes the destination and the options that the server's configuration
  // file sets, and marks the state provisioned until the next Reset(). The
  // destination is connected only when it differs from the active one, so
  // that a restart keeps the synchronization UUID (nothing already sent
  // becomes eligible again). True when the state changed: the caller saves.
  bool ApplyProvisioned(const ServerConfiguration& server, bool routing, bool deletion, bool recovery);

  bool IsProvisioned() const { return provisioned_; }

  bool HasActiveServer() const { return activeServer_ != nullptr; }

  // Raises ErrorCode_BadSequenceOfCalls when no server is active.
  const ServerConfiguration& GetActiveServer() const;

  bool IsAutomatedRouting() const { return automatedRouting_; }
  void SetAutomatedRouting(bool value)
  {
    automatedRouting_ = value;
    changed_ = true;
  }

  bool IsAutomatedDeletion() const { return automatedDeletion_; }
  void SetAutomatedDeletion(bool value)
  {
    automatedDeletion_ = value;
    changed_ = true;
  }

  // Whether outages are waited out and retried, refusals remembered one
  // instance at a time, and instances left pending by a restart resumed.
  bool IsAutomatedRecovery() const { return automatedRecovery_; }
  void SetAutomatedRecovery(bool value)
  {
    automatedRecovery_ = value;
    changed_ = true;
  }

  const DeidentificationSettings& GetDeidentification() const { return deidentification_; }
  void SetDeidentification(const DeidentificationSettings& value)
  {
    deidentification_ = value;
    changed_ = true;
  }

  // The de-identification key (32 bytes), or empty while there is none.
  const std::string& GetDeidentificationKey() const { return deidentificationKey_; }

  // Stores "key" (DEIDENTIFICATION_KEY_PROPERTY), then makes it the key in
  // memory. A refused write raises the host's code and changes nothing.
  void ReplaceDeidentificationKey(const std::string& key);

  const std::string& GetSynchronizationUuid() const { return synchronizationUuid_; }

  // Writes the document to the global property. Raises the host's code when
  // it refuses the write (the state in memory is kept), and the server
  // record's errors.
  void SaveToGlobalProperty();

  // Reset(), then reads the document back. An unreadable, absent or empty
  // property, text that is not JSON, or JSON that is not an object leave the
  // defaults silently. A mistyped member raises ErrorCode_BadFileFormat, the
  // members read before it keeping their new values. An "ActiveServer" is
  // connected (registered in the host); the stored synchronization UUID is
  // kept all the same, so that a restart does not make every instance
  // eligible again (a plain replay after a restart sends nothing that was
  // already sent). Nothing is written back. The de-identification key is
  // read from its own property first; one that cannot be read is logged and
  // left out (no key), without stopping the rest.
  void LoadFromGlobalProperty();

private:
  PluginConfiguration();

  static PluginConfiguration& GetInstance();

  // Requires the Lock. Publishes the state as new settings if it changed.
  void PublishIfChanged();

  boost::mutex mutex_;
  bool changed_ = true;                                // since the last publication
  std::unique_ptr<ServerConfiguration> activeServer_;  // null: not connected
  std::string synchronizationUuid_;
  bool automatedRouting_;
  bool automatedDeletion_;
  bool automatedRecovery_;
  DeidentificationSettings deidentification_;
  std::string deidentificationKey_;  // empty: none
  bool provisioned_ = false;         // not stored: the configuration file says it at each start
};
