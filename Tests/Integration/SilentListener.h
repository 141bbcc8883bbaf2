#pragma once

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

private:
  int fd_ = -1;
  uint16_t port_ = 0;
};
}  // namespace ZenbarIntegration
