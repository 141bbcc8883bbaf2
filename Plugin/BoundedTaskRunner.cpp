#include "Plugin/BoundedTaskRunner.h"

BoundedTaskRunner::BoundedTaskRunner(size_t limit) : limit_(limit == 0 ? 1 : limit) {}

BoundedTaskRunner::~BoundedTaskRunner()
{
  WaitAll();

  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  changed_.notify_all();

  for (std::thread& thread : threads)
  {
    thread.join();
  }
}

void BoundedTaskRunner::Run(std::function<void()> task)
{
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return waiting_.size() + running_ < limit_; });
    waiting_.push_back(std::move(task));

    // A task waiting for a busy thread would wait for a slot it already has.
    // The new thread starts by taking the mutex, so it waits for this call.
    if (idleThreads_ < waiting_.size() && threads_.size() < limit_)
    {
      threads_.emplace_back(&BoundedTaskRunner::Work, this);
    }
  }

  changed_.notify_all();
}

void BoundedTaskRunner::WaitAll()
{
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return waiting_.empty() && running_ == 0; });
}

void BoundedTaskRunner::Work()
{
  std::unique_lock<std::mutex> lock(mutex_);

  for (;;)
  {
    idleThreads_++;
    changed_.wait(lock, [this] { return !waiting_.empty() || stopping_; });
    idleThreads_--;

    if (waiting_.empty())
    {
      return;  // Stopping, nothing left to do
    }

    std::function<void()> task = std::move(waiting_.front());
    waiting_.pop_front();
    running_++;

    lock.unlock();
    task();
    task = nullptr;  // What the task holds goes before its slot is given back
    lock.lock();

    running_--;
    changed_.notify_all();
  }
}
