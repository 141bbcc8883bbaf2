#pragma once

#include "Sdk/VelkarnPluginSdk.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace VelkarnHost
{
// Delivers change notifications in order on one thread of its own, so that
// neither the uploading thread nor any REST thread waits for a listener.
class ChangeDispatcher
{
public:
  using Listener =
      std::function<void(VelkarnPluginChangeType, VelkarnPluginResourceType, const std::string&)>;

  // "listener" is called on the dispatcher's thread only, one change at a time.
  explicit ChangeDispatcher(Listener listener);

  // Stops after delivering what is queued.
  ~ChangeDispatcher();

  ChangeDispatcher(const ChangeDispatcher&) = delete;
  ChangeDispatcher& operator=(const ChangeDispatcher&) = delete;

  // Any thread; never blocks on a listener.
  void Post(VelkarnPluginChangeType changeType, VelkarnPluginResourceType resourceType,
            const std::string& id);

  // Blocks until every change posted before the call has been delivered.
  void Flush();

  // Delivers what is queued, then ends the thread. Idempotent.
  void Stop();

private:
  struct Item
  {
    VelkarnPluginChangeType changeType;
    VelkarnPluginResourceType resourceType;
    std::string id;
  };

  void Run();

  Listener listener_;
  std::mutex mutex_;  // guards queue_, posted_, delivered_ and stopping_
  std::condition_variable changed_;
  std::deque<Item> queue_;
  uint64_t posted_ = 0;
  uint64_t delivered_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};
}  // namespace VelkarnHost
