#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TestHarness
{
// An HTTP proxy on 127.0.0.1 that understands CONNECT only (what an HTTPS
// request through a proxy uses): it opens the tunnel to the host and port
// asked for and relays bytes both ways, without looking into them. It
// records each CONNECT target and its Proxy-Authorization header, so a test
// can tell what went through it. One thread per tunnel direction; the
// destructor closes every connection.
class ConnectProxy
{
public:
  // Listens on 127.0.0.1; throws std::runtime_error when it cannot.
  ConnectProxy();
  ~ConnectProxy();

  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  uint16_t GetPort() const { return port_; }

  struct Tunnel
  {
    std::string target;         // "host:port" of the CONNECT line
    std::string authorization;  // the Proxy-Authorization header's value, or ""
  };
  std::vector<Tunnel> GetTunnels() const;

private:
  void Accept();
  void Serve(int client);

  uint16_t port_ = 0;  // set by the listener's creation, so declared before it
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<Tunnel> tunnels_;       // guarded by mutex_
  std::vector<int> sockets_;          // guarded by mutex_: every socket opened, closed at the end
  std::vector<std::thread> threads_;  // guarded by mutex_
};
}  // namespace TestHarness
