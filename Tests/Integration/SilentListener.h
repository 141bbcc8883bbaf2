#pragma once

#include <cstddef>
#include <cstdint>

namespace ZenbarIntegration
{
// A loopback port that listens and never answers: the kernel completes the
// TCP handshake, then nothing is ever read or written, so a client waits until
// its own timeout. It stands for a destination that hangs.
class SilentListener
{
public:
  // Throws std::runtime_error when a socket call fails.
  SilentListener();
  ~SilentListener();

  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  uint16_t GetPort() const { return port_; }

  // The connections that the kernel has completed and that wait to be
  // accepted, which they never are: a client that reached the port stays
  // counted while the port listens (0 after Release()). Throws
  // std::runtime_error when the kernel cannot tell.
  size_t CountWaitingConnections() const;

  // Stops listening: the kernel resets every connection still waiting on the
  // port, so a client waiting for an answer fails at once, and later
  // connections are refused. Lets a test end a hang when it chooses, instead
  // of relying on the client's timeout. Idempotent.
  void Release();

private:
  uint16_t port_ = 0;  // set by the listener's creation, so declared before it
  int fd_ = -1;
};
}  // namespace ZenbarIntegration
