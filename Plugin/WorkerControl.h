#pragma once

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>

// The worker threads of the plug-in, the watch worker, the history-scan
// worker and the verification worker, and how they are started and stopped.
//
// Every start and stop happens with threadsControlMutex_ held, so at most one
// thread runs each worker body. The keep-running flags are written under that
// mutex and read by the workers without it. The worker bodies never take the
// mutex, so a holder may join them. Lock order: threadsControlMutex_ first,
// then PluginConfiguration::Lock, then the pending queue's own mutex.

extern boost::mutex threadsControlMutex_;

extern boost::thread watchInstancesThread_;  // guarded by threadsControlMutex_
extern std::atomic<bool> watchInstancesContinue_;

extern boost::thread scanAllChangesThread_;  // guarded by threadsControlMutex_
extern std::atomic<bool> scanAllChangesContinue_;

// The verification of the delivered instances ("/api/verify").
extern boost::thread verifyDeliveryThread_;  // guarded by threadsControlMutex_
extern std::atomic<bool> verifyDeliveryContinue_;

// Requires threadsControlMutex_. When the flag is set, clears it and joins the
// thread: blocks until the worker body has returned. A worker that ended on
// its own left its flag set; joining it returns at once. Does nothing when the
// flag is clear.
void StopWorker(std::atomic<bool>& keepRunning, boost::thread& thread);

// Requires threadsControlMutex_. Stops the worker, sets its flag and starts a
// new thread running "body". Raises (boost::thread_resource_error) when the
// thread cannot be created; the flag is then clear again.
void StartWorker(std::atomic<bool>& keepRunning, boost::thread& thread, void (*body)());
