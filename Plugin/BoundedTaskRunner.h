#pragma once

#include <boost/noncopyable.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Runs tasks on at most "limit" threads of its own, started as they are
// needed. Run() blocks while "limit" tasks are already running or waiting, so
// whatever a task holds is bounded by the limit. Run() may be called from
// several threads (the tasks of another runner, say); WaitAll() and the
// destructor belong to the owner, once nothing calls Run() any more. The
// destructor waits for the tasks and joins the threads. A task for which no
// thread can be started runs on the caller's thread: no task ever waits for
// a thread that does not exist.
class BoundedTaskRunner : public boost::noncopyable
{
public:
  // Starts a thread running its argument, or raises.
  typedef std::function<std::thread(std::function<void()>)> ThreadStarter;

  // "startThread" replaces std::thread's constructor (tests make it fail).
  explicit BoundedTaskRunner(size_t limit, ThreadStarter startThread = nullptr);

  ~BoundedTaskRunner();

  // Waits for a free slot, then hands "task" to a thread (or runs it here when
  // no thread can be started). The task must not throw (what it raises ends
  // the process): it reports its own failures.
  void Run(std::function<void()> task);

  // Returns once every task handed over so far has ended.
  void WaitAll();

private:
  void Work();

  const size_t limit_;
  const ThreadStarter startThread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> waiting_;  // guarded by mutex_
  size_t running_ = 0;                         // guarded by mutex_
  size_t idleThreads_ = 0;                     // guarded by mutex_
  bool stopping_ = false;                      // guarded by mutex_
  std::vector<std::thread> threads_;           // guarded by mutex_ (joined once nothing runs)
};
