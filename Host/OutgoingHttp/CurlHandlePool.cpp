#include "Host/OutgoingHttp/CurlHandlePool.h"

namespace VelkarnHost
{
CurlHandlePool::CurlHandlePool(size_t maximumIdle, long maximumConnections)
    : maximumIdle_(maximumIdle), maximumConnections_(maximumConnections)
{
}

std::unique_ptr<CurlSession> CurlHandlePool::Take()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty())
    {
      // The most recently used session holds the freshest connections.
      std::unique_ptr<CurlSession> session = std::move(idle_.back());
      idle_.pop_back();
      return session;
    }
  }

  std::unique_ptr<CurlSession> session(new CurlSession);
  session->multi.reset(curl_multi_init());
  session->easy.reset(curl_easy_init());
  if (!*session)
  {
    return nullptr;
  }
  curl_multi_setopt(session->multi.get(), CURLMOPT_MAXCONNECTS, maximumConnections_);
  return session;
}

void CurlHandlePool::Give(std::unique_ptr<CurlSession> session)
{
  if (session == nullptr)
  {
    return;
  }
  // Forgets every option of the request that ended, above all its pointers
  // to the caller's memory (header lists, error buffer, answer buffers);
  // connections and caches stay.
  curl_easy_reset(session->easy.get());
  std::lock_guard<std::mutex> lock(mutex_);
  if (idle_.size() < maximumIdle_)
  {
    idle_.push_back(std::move(session));
  }
  // Otherwise the session is cleaned up here, with its connections.
}
}  // namespace VelkarnHost
