#include "Plugin/WorkerThreadPool.h"

WorkerThreadPool::WorkerThreadPool(ThreadStarter startThread) : startThread_(std::move(startThread)) {}

WorkerThreadPool::~WorkerThreadPool()
{
  std::vector<std::thread> threads;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return waiting_.empty() && running_ == 0; });
    stopping_ = true;
    threads.swap(threads_);
  }
  changed_.notify_all();

  for (std::thread& thread : threads)
  {
    thread.join();
  }
}

size_t WorkerThreadPool::CountThreads() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_.size();
}

void WorkerThreadPool::Submit(std::function<void()> task)
{
  std::function<void()> here;

  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(std::move(task));

    // The new thread starts by taking the mutex, so it waits for this call.
    if (idleThreads_ < waiting_.size())
    {
      try
      {
        threads_.reserve(threads_.size() + 1);  // A started thread always finds its place
        std::function<void()> work = [this] { Work(); };
        threads_.push_back(startThread_ ? startThread_(work) : std::thread(work));
      }
      catch (...)
      {
        // No thread (resources exhausted): the task runs here rather than
        // wait for a thread that may never come.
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

void WorkerThreadPool::Work()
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
    task = nullptr;  // What the task holds goes before the pool hears of its end
    lock.lock();

    running_--;
    changed_.notify_all();
  }
}
