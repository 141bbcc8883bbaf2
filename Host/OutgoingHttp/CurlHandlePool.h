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

struct CurlMultiHandleDeleter
{
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};

using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;
using CurlMultiHandle = std::unique_ptr<CURLM, CurlMultiHandleDeleter>;

// What one request runs on: an easy handle, and the multi handle that drives
// it, so that the caller waits on the sockets for short slices and can give
// up between two (libcurl's own blocking call can only be left from its
// progress callback, about once a second when nothing moves). The multi
// handle keeps the live connections (HTTP keep-alive); the easy handle its
// TLS session IDs and the CA store it parsed. The easy handle is attached to
// the multi handle only while a request runs.
struct CurlSession
{
  CurlHandle easy;
  CurlMultiHandle multi;  // declared last: cleaned up first, with its connections

  explicit operator bool() const { return multi && easy; }
};

// libcurl sessions kept between outgoing requests, so a later request to the
// same destination skips the TCP and TLS handshakes and the reading of the CA
// file. Each session is used by one request at a time: Take hands it over
// exclusively, Give takes it back. Called from any thread; the list of idle
// sessions is guarded by an internal mutex.
class CurlHandlePool
{
public:
  // At most "maximumIdle" sessions wait between requests; a session given
  // back beyond that is closed with its connections. Each keeps at most
  // "maximumConnections" connections.
  CurlHandlePool(size_t maximumIdle, long maximumConnections);

  CurlHandlePool(const CurlHandlePool&) = delete;
  CurlHandlePool& operator=(const CurlHandlePool&) = delete;

  // An idle session, every option of its easy handle at its default, or a
  // new one; empty when libcurl cannot allocate one.
  std::unique_ptr<CurlSession> Take();

  // Takes a session back once its request has ended (its easy handle
  // detached from the multi handle): the easy handle's options are reset at
  // once (curl_easy_reset keeps caches), so it keeps no pointer to the
  // caller's memory.
  void Give(std::unique_ptr<CurlSession> session);

private:
  const size_t maximumIdle_;
  const long maximumConnections_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<CurlSession>> idle_;  // guarded by mutex_; the most recently used last
};
}  // namespace VelkarnHost
