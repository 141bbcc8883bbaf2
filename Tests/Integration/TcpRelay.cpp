/*
 * Forwards TCP connections from a loopback port chosen by the system to a target loopback port.
 * The constructor binds the listener and starts the accept thread. Each accepted client is paired
 * with a fresh connection to the target port read at that moment, and gets a forwarder thread that
 * copies bytes both ways until either side closes. One pipe is the shared stop signal. The
 * destructor writes a byte that is never read, so the pipe stays readable for every poll. It then
 * joins the accept thread first and the forwarders after it.
 */
#include "Tests/Integration/TcpRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace ZenbarIntegration
{
namespace
{
sockaddr_in MakeLoopbackAddress(uint16_t port)
{
  sockaddr_in address;
  std::memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A connected socket, or -1 when nothing accepts on the port.
int ConnectToLoopback(uint16_t port)
{
  // Port 0 counts as no target, so the accepted client is closed at once.
  if (port == 0)
  {
    return -1;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
  {
    return -1;
  }
  const sockaddr_in address = MakeLoopbackAddress(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
  {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Writes the whole buffer; false when the peer is gone.
bool WriteAll(int fd, const char* data, size_t size)
{
  while (size > 0)
  {
    // MSG_NOSIGNAL makes a closed peer fail the send with an error instead of raising SIGPIPE in
    // the test process.
    const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR)
    {
      continue;
    }
    // Zero bytes, or any error other than EINTR, ends the forwarding.
    if (written <= 0)
    {
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}
}  // namespace

TcpRelay::TcpRelay(uint16_t targetPort) : targetPort_(targetPort)
{
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0)
  {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = MakeLoopbackAddress(0);
  socklen_t length = sizeof(address);
  // Binding to port 0 and then calling getsockname reads back the port that was actually assigned.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
  {
    // errno is saved before the close calls, which may overwrite it.
    const std::string reason = std::strerror(errno);
    if (listener_ >= 0)
    {
      ::close(listener_);
    }
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
    throw std::runtime_error("cannot listen for the relay: " + reason);
  }
  port_ = ntohs(address.sin_port);
  acceptThread_ = std::thread([this] { AcceptConnections(); });
}

TcpRelay::~TcpRelay()
{
  const char stop = 0;
  (void)!::write(stopPipe_[1], &stop, 1);
  acceptThread_.join();
  // The accept thread has ended: no forwarder is added any more.
  for (std::thread& forwarder : forwarders_)
  {
    forwarder.join();
  }
  ::close(listener_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
}

void TcpRelay::AcceptConnections()
{
  for (;;)
  {
    // Waits on both the listener and the stop pipe, so a stop interrupts a blocked accept.
    pollfd events[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(events, 2, -1) < 0)
    {
      if (errno == EINTR)
      {
        continue;
      }
      return;
    }
    // The stop is checked before accepting, so it wins over a connection that is still waiting.
    if (events[1].revents != 0)
    {
      return;
    }
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
    {
      continue;
    }
    const int server = ConnectToLoopback(targetPort_);
    if (server < 0)
    {
      ::close(client);
      continue;
    }
    // forwarders_ is guarded because the destructor iterates it after joining this thread.
    std::lock_guard<std::mutex> lock(forwardersMutex_);
    forwarders_.emplace_back([this, client, server] { Forward(client, server); });
  }
}

void TcpRelay::Forward(int client, int server)
{
  char buffer[65536];
  for (;;)
  {
    pollfd events[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(events, 3, -1) < 0)
    {
      if (errno == EINTR)
      {
        continue;
      }
      break;
    }
    if (events[2].revents != 0)
    {
      break;
    }
    bool open = true;
    // Side 0 is the client and side 1 the server; 1 - side picks the opposite socket. POLLHUP or
    // POLLERR also set revents, and recv then returns 0 or -1, which closes both sockets.
    for (int side = 0; side < 2 && open; side++)
    {
      if (events[side].revents == 0)
      {
        continue;
      }
      const ssize_t received = ::recv(events[side].fd, buffer, sizeof(buffer), 0);
      open = received > 0 && WriteAll(events[1 - side].fd, buffer, static_cast<size_t>(received));
    }
    if (!open)
    {
      break;
    }
  }
  ::close(client);
  ::close(server);
}
}  // namespace ZenbarIntegration
