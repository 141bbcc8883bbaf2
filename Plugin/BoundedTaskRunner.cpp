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

void BoundedTaskRunner::Run(std::function<void()> task)
{
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return running_ < limit_; });
    running_++;
  }

  try
  {
    pool_.Submit(
        [this, task = std::move(task)]() mutable
        {
          std::function<void()> run = std::move(task);
          run();
          run = nullptr;  // What the task holds goes before its slot is given back

          // Notified under the lock: once running_ is 0 the owner may destroy
          // this runner.
          std::lock_guard<std::mutex> lock(mutex_);
          running_--;
          changed_.notify_all();
        });
  }
  catch (...)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_--;
    changed_.notify_all();
    throw;
  }
}

void BoundedTaskRunner::WaitAll()
{
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return running_ == 0; });
}
