/*
 * Drives a TCP socket to a loopback server through the system calls directly, so tests control
 * every byte and every way a connection can end. Each read method turns its timeout into a
 * deadline and polls only for the time left, so a silent server costs at most the timeout.
 * ReceiveAnswer cuts the stream into whole answers by their Content-Length and keeps any bytes
 * beyond an answer in pending_. The next Receive or ReceiveAnswer takes those bytes first, while
 * WaitForClose ignores pending_ and discards what it reads.
 */
#include "Tests/Harness/RawConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace TestHarness
{
namespace
{
using Clock = std::chrono::steady_clock;

// Clamped at 0 because a negative poll timeout would wait without end; once the deadline has
// passed, poll only checks for data already there.
int RemainingMilliseconds(Clock::time_point deadline)
{
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Size of a whole answer at the start of "data", or 0 when incomplete.
size_t WholeAnswerSize(const std::string& data)
{
  // The head is lower-cased so the field name matches in any case, and the search includes the
  // leading CRLF so it skips the status line and the name must start a line. Example: "HTTP/1.1
  // 200 OK\r\nContent-Length: 5" followed by CRLF CRLF has headEnd 34, so a whole answer is 34 + 4
  // + 5 = 43 bytes.
  const size_t headEnd = data.find("\r\n\r\n");
  if (headEnd == std::string::npos)
  {
    return 0;
  }
  std::string head = data.substr(0, headEnd);
  for (char& c : head)
  {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  size_t length = 0;
  const size_t field = head.find("\r\ncontent-length:");
  if (field != std::string::npos)
  {
    // 17 is the length of "\r\ncontent-length:"; stoul skips the space after the colon.
    length = std::stoul(head.substr(field + 17));
  }
  // Interim answers have no body and no length.
  const size_t total = headEnd + 4 + length;
  return data.size() >= total ? total : 0;
}
}  // namespace

RawConnection::RawConnection(uint16_t port, const std::string& sourceAddress)
{
  // SOCK_CLOEXEC keeps processes started with exec from inheriting the socket.
  socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0)
  {
    throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  }
  if (!sourceAddress.empty())
  {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, sourceAddress.c_str(), &source.sin_addr);
    // Binding a source address before connect makes the server see that address as the client. The
    // socket is closed by hand on failure because the destructor does not run when the constructor
    // throws.
    if (bind(socket_, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0)
    {
      const std::string reason = std::strerror(errno);
      close(socket_);
      throw std::runtime_error("bind to " + sourceAddress + ": " + reason);
    }
  }
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket_, reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0)
  {
    const std::string reason = std::strerror(errno);
    close(socket_);
    throw std::runtime_error("connect to port " + std::to_string(port) + ": " + reason);
  }
  const int yes = 1;
  // Turns off Nagle's algorithm, so each small Send goes out at once instead of being held back to
  // be combined with later writes.
  setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
}

RawConnection::~RawConnection()
{
  if (socket_ >= 0)
  {
    close(socket_);
  }
}

bool RawConnection::Send(const std::string& bytes)
{
  size_t sent = 0;
  while (sent < bytes.size())
  {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE. An
    // interrupted call is retried; any other failure or a zero write returns false.
    const ssize_t written = send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR)
    {
      continue;
    }
    if (written <= 0)
    {
      return false;
    }
    sent += static_cast<size_t>(written);
  }
  return true;
}

void RawConnection::ShutdownWrite()
{
  shutdown(socket_, SHUT_WR);
}

void RawConnection::Reset()
{
  // Lingering with a zero timeout makes close discard unsent data and send an RST. socket_ becomes
  // -1 so the destructor does not close it a second time.
  linger immediate{1, 0};
  setsockopt(socket_, SOL_SOCKET, SO_LINGER, &immediate, sizeof(immediate));
  close(socket_);
  socket_ = -1;
}

std::string RawConnection::Receive(int timeoutMilliseconds, const std::string& until)
{
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  std::string received;
  // Bytes left over by an earlier ReceiveAnswer come first; if the "until" text is already among
  // them, no read happens.
  received.swap(pending_);
  while (until.empty() || received.find(until) == std::string::npos)
  {
    pollfd descriptor{socket_, POLLIN, 0};
    const int ready = poll(&descriptor, 1, RemainingMilliseconds(deadline));
    // A timeout, a poll error, an orderly close (0) or a read error each end the loop with what
    // has been collected.
    if (ready <= 0)
    {
      break;
    }
    char buffer[65536];
    const ssize_t count = recv(socket_, buffer, sizeof(buffer), 0);
    if (count <= 0)
    {
      break;
    }
    received.append(buffer, static_cast<size_t>(count));
  }
  return received;
}

std::string RawConnection::ReceiveAnswer(int timeoutMilliseconds)
{
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  std::string received;
  received.swap(pending_);
  for (;;)
  {
    const size_t size = WholeAnswerSize(received);
    if (size > 0)
    {
      // Bytes past this answer, such as a second pipelined answer, wait in pending_ for the next
      // call.
      pending_ = received.substr(size);
      return received.substr(0, size);
    }
    pollfd descriptor{socket_, POLLIN, 0};
    if (poll(&descriptor, 1, RemainingMilliseconds(deadline)) <= 0)
    {
      // On a timeout or a close before a whole answer arrives, the partial bytes are dropped and
      // "" is returned.
      return "";
    }
    char buffer[65536];
    const ssize_t count = recv(socket_, buffer, sizeof(buffer), 0);
    if (count <= 0)
    {
      return "";
    }
    received.append(buffer, static_cast<size_t>(count));
  }
}

bool RawConnection::WaitForClose(int timeoutMilliseconds)
{
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  for (;;)
  {
    pollfd descriptor{socket_, POLLIN, 0};
    if (poll(&descriptor, 1, RemainingMilliseconds(deadline)) <= 0)
    {
      return false;
    }
    char buffer[65536];
    const ssize_t count = recv(socket_, buffer, sizeof(buffer), 0);
    // Data that arrives is discarded. A return of 0 is an orderly close, and an error such as a
    // reset also counts as closed; EINTR and EAGAIN keep waiting.
    if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN))
    {
      return true;
    }
  }
}

int ParseStatus(const std::string& answer)
{
  // Example: "HTTP/1.1 404 Not Found" gives atoi("404 Not Found") = 404; any other prefix gives 0.
  if (answer.compare(0, 9, "HTTP/1.1 ") != 0 && answer.compare(0, 9, "HTTP/1.0 ") != 0)
  {
    return 0;
  }
  return std::atoi(answer.c_str() + 9);
}
}  // namespace TestHarness
