#include "Host/OutgoingHttp/CurlHandlePool.h"

namespace VelkarnHost
{
CurlHandlePool::CurlHandlePool(size_t maximumIdle) : maximumIdle_(maximumIdle) {}

CurlHandle CurlHandlePool::Take()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty())
    {
      // The most recently used handle holds the freshest connections.
      CurlHandle handle = std::move(idle_.back());
      idle_.pop_back();
      return handle;
    }
  }
  return CurlHandle(curl_easy_init());
}

void CurlHandlePool::Give(CurlHandle handle)
{
  if (!handle)
  {
    return;
  }
  // Forgets every option of the request that ended, above all its pointers
  // to the caller's memory (header lists, error buffer, answer buffers);
  // connections and caches stay.
  curl_easy_reset(handle.get());
  std::lock_guard<std::mutex> lock(mutex_);
  if (idle_.size() < maximumIdle_)
  {
    idle_.push_back(std::move(handle));
  }
  // Otherwise the handle is cleaned up here, with its connections.
}
}  // namespace VelkarnHost
