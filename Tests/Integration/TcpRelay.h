#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace ZenbarIntegration
{
// Forwards every TCP connection accepted on a loopback port of its own to
// another loopback port, the target, which the test may change at any time.
// Bytes pass unchanged, so TLS runs end to end between the two hosts. When
// nothing listens on the target, the accepted connection is closed at once,
// as a server that went down would do. It lets a test stop a host and start
// it again on another port while the other host keeps one fixed address.
class TcpRelay
{
public:
  // Listens at once. Throws std::runtime_error when a socket call fails.
  explicit TcpRelay(uint16_t targetPort);

  // Stops accepting, closes every open connection and joins every thread.
  ~TcpRelay();

  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  uint16_t GetPort() const { return port_; }

  // Applies to the connections accepted from now on; thread-safe.
  void SetTargetPort(uint16_t targetPort) { targetPort_ = targetPort; }

private:
  void AcceptConnections();
  void Forward(int client, int server);

  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};  // readable once the relay stops
  uint16_t port_ = 0;
  std::atomic<uint16_t> targetPort_;
  std::thread acceptThread_;
  std::mutex forwardersMutex_;  // guards forwarders_
  std::vector<std::thread> forwarders_;
};
}  // namespace ZenbarIntegration
