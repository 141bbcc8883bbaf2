#include "Host/Sources/ChangeDispatcher.h"

#include "Host/Logging/HostLog.h"

namespace VelkarnHost
{
ChangeDispatcher::ChangeDispatcher(Listener listener) : listener_(std::move(listener))
{
  thread_ = std::thread([this] { Run(); });
}

ChangeDispatcher::~ChangeDispatcher()
{
  Stop();
}

void ChangeDispatcher::Post(VelkarnPluginChangeType changeType, VelkarnPluginResourceType resourceType,
                            const std::string& id)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
    {
      LogWarning("Change notification posted after the shutdown, dropped: " + id);
      return;
    }
    queue_.push_back(Item{changeType, resourceType, id});
    posted_++;
  }
  changed_.notify_all();
}

void ChangeDispatcher::Flush()
{
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t target = posted_;
  changed_.wait(lock, [&] { return delivered_ >= target; });
}

void ChangeDispatcher::Stop()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable())
  {
    thread_.join();
  }
}

void ChangeDispatcher::Run()
{
  for (;;)
  {
    Item item;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      if (queue_.empty())
      {
        return;
      }
      item = std::move(queue_.front());
      queue_.pop_front();
    }

    try
    {
      listener_(item.changeType, item.resourceType, item.id);
    }
    catch (...)
    {
      LogError("A change listener failed on change " + std::to_string(item.changeType));
    }

    {
      std::lock_guard<std::mutex> lock(mutex_);
      delivered_++;
    }
    changed_.notify_all();
  }
}
}  // namespace VelkarnHost
