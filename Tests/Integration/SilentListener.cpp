#include "Tests/Integration/SilentListener.h"

#include "Tests/Harness/LoopbackListener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace ZenbarIntegration
{
// A connection closed by the client stays in the accept queue, which is
// never emptied: the queue is long enough for every connection that a test
// opens, also when it abandons and opens them again and again.
SilentListener::SilentListener() : fd_(TestHarness::OpenLoopbackListener(port_, 1024)) {}

SilentListener::~SilentListener()
{
  Release();
}

void SilentListener::Release()
{
  if (fd_ >= 0)
  {
    ::close(fd_);
    fd_ = -1;
  }
}

size_t SilentListener::CountWaitingConnections() const
{
  if (fd_ < 0)
  {
    return 0;
  }
  // On a listening socket, Linux reports the length of its accept queue in
  // tcpi_unacked.
  tcp_info info{};
  socklen_t length = sizeof(info);
  if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
  {
    throw std::runtime_error(std::string("TCP_INFO of the silent listener: ") + std::strerror(errno));
  }
  return info.tcpi_unacked;
}
}  // namespace ZenbarIntegration
