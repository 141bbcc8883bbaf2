#include "Plugin/BoundedTaskRunner.h"

BoundedTaskRunner::BoundedTaskRunner(size_t limit, ThreadStarter startThread)
    : limit_(limit == 0 ? 1 : limit), startThread_(std::move(startThread))
{
  threads_.reserve(limit_);  // A started thread always finds its place
}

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
  std::function<void()> here;

  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return waiting_.size() + running_ < limit_; });
    waiting_.push_back(std::move(task));

    // A task waiting for a busy thread would wait for a slot it already has.
    // The new thread starts by taking the mutex, so it waits for this call.
    if (idleThreads_ < waiting_.size() && threads_.size() < limit_)
    {
      try
      {
        std::function<void()> work = [this] { Work(); };
        threads_.push_back(startThread_ ? startThread_(work) : std::thread(work));
      }
      catch (...)
      {
        // No thread (resources exhausted): the task runs here, in its slot,
        // rather than wait for a thread that WaitAll() would wait for forever.
        here = std::move(waiting_.back());
        waiting_.pop_back();
        running_++;
      }
    }
  }

  changed_.notify_all();

  if (here)
  {
    here();
    here = nullptr;

    {
      std::lock_guard<std::mutex> lock(mutex_);
      running_--;
    }
    changed_.notify_all();
  }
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
