#include "Tests/Integration/SilentListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace ZenbarIntegration
{
SilentListener::SilentListener()
{
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address;
  std::memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd_, 64) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
  {
    const std::string reason = std::strerror(errno);
    if (fd_ >= 0)
    {
      ::close(fd_);
    }
    throw std::runtime_error("cannot listen: " + reason);
  }
  port_ = ntohs(address.sin_port);
}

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
}  // namespace ZenbarIntegration
