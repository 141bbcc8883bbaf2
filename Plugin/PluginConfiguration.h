#pragma once

#include "Plugin/ServerConfiguration.h"

#include <boost/noncopyable.hpp>
#include <boost/thread/mutex.hpp>

#include <cstdint>
#include <memory>
#include <string>

// What the administrator chose: the active server (or none), the options
// AutomatedRouting and AutomatedDeletion, and the synchronization UUID that
// tags every instance sent under the current synchronization.
//
// One process-wide instance, reached only through PluginConfiguration::Lock,
// whose lifetime holds the (non-recursive) mutex: REST handlers on host
// threads, the change listener, the watch worker and the replay all go
// through it, so each sees a consistent state. Lock order: a
// threadsControlMutex_ holder may take this lock, never the reverse; the
// destinations registry's lock is never held together with it; the pending
// queue's mutex may be taken inside it.
//
// The whole state is persisted as one styled JSON document in the host's
// global property 5467: {"SynchronizationUuid", "AutomatedRouting",
// "AutomatedDeletion", and "ActiveServer" while a server is active}. The
// document holds the server's HTTP headers, credentials included, in clear.
class PluginConfiguration : public boost::noncopyable
{
public:
  static const int32_t GLOBAL_PROPERTY = 5467;

  // Holds the configuration's mutex for its lifetime. Never take a second
  // Lock on the same thread while one is alive.
  class Lock : public boost::noncopyable
  {
  public:
    Lock();

    // The process-wide configuration, created on first use; only to be used
    // while this lock is alive.
    PluginConfiguration& GetConfiguration() { return configuration_; }

  private:
    PluginConfiguration& configuration_;
    boost::mutex::scoped_lock lock_;
  };

  // Every operation below requires the Lock.

  // No active server (dropped without being unregistered from the host),
  // AutomatedRouting on, AutomatedDeletion off, a fresh synchronization UUID.
  void Reset();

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

  bool HasActiveServer() const { return activeServer_ != nullptr; }

  // Raises ErrorCode_BadSequenceOfCalls when no server is active.
  const ServerConfiguration& GetActiveServer() const;

  bool IsAutomatedRouting() const { return automatedRouting_; }
  void SetAutomatedRouting(bool value) { automatedRouting_ = value; }

  bool IsAutomatedDeletion() const { return automatedDeletion_; }
  void SetAutomatedDeletion(bool value) { automatedDeletion_ = value; }

  const std::string& GetSynchronizationUuid() const { return synchronizationUuid_; }

  // Writes the document to the global property. Raises the host's code when
  // it refuses the write (the state in memory is kept), and the server
  // record's errors.
  void SaveToGlobalProperty();

  // Reset(), then reads the document back. An unreadable, absent or empty
  // property, text that is not JSON, or JSON that is not an object leave the
  // defaults silently. A mistyped member raises ErrorCode_BadFileFormat, the
  // members read before it keeping their new values. An "ActiveServer" is
  // connected (registered in the host), which renews the synchronization
  // UUID. Nothing is written back.
  void LoadFromGlobalProperty();

private:
  PluginConfiguration();

  static PluginConfiguration& GetInstance();

  boost::mutex mutex_;
  std::unique_ptr<ServerConfiguration> activeServer_;  // null: not connected
  std::string synchronizationUuid_;
  bool automatedRouting_;
  bool automatedDeletion_;
};
