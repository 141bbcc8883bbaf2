#include "Plugin/BoundedTaskRunner.h"

BoundedTaskRunner::BoundedTaskRunner(size_t limit, WorkerThreadPool* pool)
    : limit_(limit == 0 ? 1 : limit),
      ownPool_(pool == nullptr ? new WorkerThreadPool : nullptr),
      pool_(pool == nullptr ? *ownPool_ : *pool)
{
}

BoundedTaskRunner::~BoundedTaskRunner()
{
  WaitAll();
}

void BoundedTaskRunner::AllowSmallTasks(size_t limit, uint64_t bytes)
{
  std::lock_guard<std::mutex> lock(mutex_);
  smallTasksLimit_ = limit;
  smallTasksBytes_ = bytes;
}

bool BoundedTaskRunner::HasSlot(uint64_t bytes) const
{
  return running_ < limit_ || (running_ < smallTasksLimit_ && runningBytes_ + bytes <= smallTasksBytes_);
}

void BoundedTaskRunner::Run(std::function<void()> task, uint64_t bytes)
{
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this, bytes] { return HasSlot(bytes); });
    running_++;
    runningBytes_ += bytes;
  }

  try
  {
    pool_.Submit(
        [this, bytes, task = std::move(task)]() mutable
        {
          std::function<void()> run = std::move(task);
          run();
          run = nullptr;  // What the task holds goes before its slot is given back

          // Notified under the lock: once running_ is 0 the owner may destroy
          // this runner.
          std::lock_guard<std::mutex> lock(mutex_);
          running_--;
          runningBytes_ -= bytes;
          changed_.notify_all();
        });
  }
  catch (...)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_--;
    runningBytes_ -= bytes;
    changed_.notify_all();
    throw;
  }
}

void BoundedTaskRunner::WaitAll()
{
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return running_ == 0; });
}
