#pragma once

#include <boost/noncopyable.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Threads that live as long as their owner (the watch worker): a task is
// handed to an idle thread, or to a new one when all are busy, and the
// threads then wait for the next task instead of ending. The number of
// threads is the most tasks ever running at once, which the users bound (the
// worker has at most two batches on the wire, a batch's client runs a few
// instances at once). A task for which no thread can be started runs on the
// caller's thread: no task ever waits for a thread that does not exist.
//
// Submit() may be called from any thread, the tasks' own included; the
// destructor belongs to the owner, once nothing submits any more: it waits
// for the tasks and joins the threads.
class WorkerThreadPool : public boost::noncopyable
{
public:
  // Starts a thread running its argument, or raises.
  typedef std::function<std::thread(std::function<void()>)> ThreadStarter;

  // "startThread" replaces std::thread's constructor (tests make it fail).
  explicit WorkerThreadPool(ThreadStarter startThread = nullptr);

  ~WorkerThreadPool();

  // Runs "task" on a thread of the pool (or here, see above). The task must
  // not throw (what it raises ends the process): it reports its own
  // failures.
  void Submit(std::function<void()> task);

  // Threads started so far.
  size_t CountThreads() const;

private:
  void Work();

  const ThreadStarter startThread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> waiting_;  // guarded by mutex_
  size_t idleThreads_ = 0;                     // guarded by mutex_
  size_t running_ = 0;                         // guarded by mutex_
  bool stopping_ = false;                      // guarded by mutex_
  std::vector<std::thread> threads_;           // guarded by mutex_
};
