#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace VelkarnHost
{
struct CurlHandleDeleter
{
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;

// libcurl handles kept between outgoing requests. A handle keeps, across
// requests, its live connections (HTTP keep-alive), its TLS session IDs and
// the CA store it parsed, so a later request to the same destination skips
// the TCP and TLS handshakes and the reading of the CA file. Each handle is
// used by one request at a time: Take hands it over exclusively, Give takes it
// back. Called from any thread; the list of idle handles is guarded by an
// internal mutex.
class CurlHandlePool
{
public:
  // At most "maximumIdle" handles wait between requests; a handle given back
  // beyond that is closed with its connections.
  explicit CurlHandlePool(size_t maximumIdle);

  CurlHandlePool(const CurlHandlePool&) = delete;
  CurlHandlePool& operator=(const CurlHandlePool&) = delete;

  // An idle handle, every option at its default, or a new one; null when
  // libcurl cannot allocate one.
  CurlHandle Take();

  // Takes a handle back once its request has ended: its options are reset at
  // once (curl_easy_reset keeps connections and caches), so it keeps no
  // pointer to the caller's memory.
  void Give(CurlHandle handle);

private:
  const size_t maximumIdle_;
  std::mutex mutex_;
  std::vector<CurlHandle> idle_;  // guarded by mutex_; the most recently used last
};
}  // namespace VelkarnHost
