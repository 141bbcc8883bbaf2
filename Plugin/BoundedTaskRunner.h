#pragma once

#include "Plugin/WorkerThreadPool.h"

#include <boost/noncopyable.hpp>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// Runs tasks on a thread pool, at most "limit" at once: Run() blocks while
// "limit" tasks of this runner are running, so whatever a task holds is
// bounded by the limit. Beyond it, up to a higher limit of small tasks may
// run while the running tasks hold no more than a number of bytes together
// (AllowSmallTasks). Run() may be called from several threads (the tasks
// of another runner, say); WaitAll() and the destructor belong to the owner,
// once nothing calls Run() any more. The destructor waits for the tasks.
class BoundedTaskRunner : public boost::noncopyable
{
public:
  // The tasks run on "pool" (not owned; it must outlive the runner), or on a
  // pool of the runner's own when it is null.
  explicit BoundedTaskRunner(size_t limit, WorkerThreadPool* pool = nullptr);

  ~BoundedTaskRunner();

  // Beyond the limit, up to "limit" tasks may run as long as the running
  // ones, with the new one, hold at most "bytes" together (as given to
  // Run()). Call before the first Run().
  void AllowSmallTasks(size_t limit, uint64_t bytes);

  // Waits for a free slot, then hands "task", which holds "bytes", to the
  // pool (which runs it here when no thread can be started). The task must
  // not throw (what it raises ends the process): it reports its own
  // failures.
  void Run(std::function<void()> task, uint64_t bytes = 0);

  // Returns once every task handed over so far has ended.
  void WaitAll();

private:
  // Whether a task of "bytes" may start now; mutex_ held.
  bool HasSlot(uint64_t bytes) const;

  const size_t limit_;
  size_t smallTasksLimit_ = 0;
  uint64_t smallTasksBytes_ = 0;
  std::unique_ptr<WorkerThreadPool> ownPool_;
  WorkerThreadPool& pool_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t running_ = 0;         // guarded by mutex_: handed over and not ended
  uint64_t runningBytes_ = 0;  // guarded by mutex_: what they hold
};
