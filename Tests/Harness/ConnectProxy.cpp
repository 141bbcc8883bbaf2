/*
 * Runs the CONNECT-only proxy: an acceptor thread takes clients, and a thread per client reads the
 * request head, connects to the asked host and port, then relays both ways with the help of a
 * second thread. Tunnels, sockets and threads are shared under mutex_. Every socket is recorded,
 * so the destructor can shut it down, join the threads this unblocks, and only then close it.
 */
#include "Tests/Harness/ConnectProxy.h"

#include "Tests/Harness/LoopbackListener.h"

#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestHarness
{
namespace
{
// Loops because send may write only part of the data. MSG_NOSIGNAL makes a write to a closed peer
// return false instead of raising SIGPIPE.
bool SendAll(int socket, const char* data, size_t size)
{
  while (size > 0)
  {
    const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
    if (sent <= 0)
    {
      return false;
    }
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

// Copies from one socket to the other until either side ends, then shuts
// both down so that the opposite direction ends too.
void Relay(int from, int to)
{
  char buffer[16384];
  for (;;)
  {
    const ssize_t count = ::recv(from, buffer, sizeof(buffer), 0);
    if (count <= 0 || !SendAll(to, buffer, static_cast<size_t>(count)))
    {
      break;
    }
  }
  ::shutdown(from, SHUT_RDWR);
  ::shutdown(to, SHUT_RDWR);
}

int ConnectTo(const std::string& target)
{
  // The port follows the last colon: "host:443" gives "host" and "443". A target with no colon
  // gives -1.
  const size_t colon = target.rfind(':');
  if (colon == std::string::npos)
  {
    return -1;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(target.substr(0, colon).c_str(), target.substr(colon + 1).c_str(), &hints, &found) != 0)
  {
    return -1;
  }
  int result = -1;
  for (addrinfo* entry = found; entry != nullptr && result < 0; entry = entry->ai_next)
  {
    const int candidate = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
    if (candidate >= 0 && ::connect(candidate, entry->ai_addr, entry->ai_addrlen) == 0)
    {
      result = candidate;
    }
    else if (candidate >= 0)
    {
      ::close(candidate);
    }
  }
  ::freeaddrinfo(found);
  return result;
}

// Matches the name case-insensitively, and only when the colon follows it directly, so
// "Proxy-Authorization-X" does not match. Leading spaces are dropped: "Proxy-Authorization:  Basic
// abc" gives "Basic abc".
std::string HeaderValue(const std::string& head, const std::string& name)
{
  size_t line = head.find("\r\n");
  while (line != std::string::npos && line + 2 < head.size())
  {
    const size_t start = line + 2;
    const size_t end = head.find("\r\n", start);
    const std::string text = head.substr(start, end - start);
    const size_t colon = text.find(':');
    if (colon != std::string::npos && strncasecmp(text.c_str(), name.c_str(), name.size()) == 0 &&
        colon == name.size())
    {
      const size_t value = text.find_first_not_of(' ', colon + 1);
      return value == std::string::npos ? "" : text.substr(value);
    }
    line = end;
  }
  return "";
}
}  // namespace

ConnectProxy::ConnectProxy() : listener_(OpenLoopbackListener(port_))
{
  acceptor_ = std::thread([this] { Accept(); });
}

ConnectProxy::~ConnectProxy()
{
  // Shutting the listener down makes accept4 fail, so Accept returns. Joining the acceptor first
  // means no client thread is added after the swap below.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int socket : sockets_)
    {
      ::shutdown(socket, SHUT_RDWR);
    }
    threads.swap(threads_);
  }
  for (auto& thread : threads)
  {
    thread.join();
  }
  // Closed only after every thread is joined, so no thread still uses them; this is also why no
  // lock is needed here.
  for (int socket : sockets_)
  {
    ::close(socket);
  }
}

std::vector<ConnectProxy::Tunnel> ConnectProxy::GetTunnels() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return tunnels_;
}

void ConnectProxy::Accept()
{
  while (!stopping_)
  {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
    {
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    sockets_.push_back(client);
    threads_.emplace_back([this, client] { Serve(client); });
  }
}

void ConnectProxy::Serve(int client)
{
  std::string head;
  char byte;
  // Reads one byte at a time, so nothing after the blank line that ends the head is taken from the
  // socket. The head is capped at 65536 bytes.
  while (head.size() < 65536 && head.find("\r\n\r\n") == std::string::npos)
  {
    if (::recv(client, &byte, 1, 0) != 1)
    {
      return;
    }
    head.push_back(byte);
  }
  const size_t firstSpace = head.find(' ');
  const size_t secondSpace = head.find(' ', firstSpace + 1);
  if (head.compare(0, 8, "CONNECT ") != 0 || secondSpace == std::string::npos)
  {
    static const char refusal[] =
        "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    SendAll(client, refusal, sizeof(refusal) - 1);
    return;
  }
  const std::string target = head.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  const int server = ConnectTo(target);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded even when connecting fails, so a test sees refused attempts too.
    tunnels_.push_back({target, HeaderValue(head, "Proxy-Authorization")});
    if (server >= 0)
    {
      sockets_.push_back(server);
    }
  }
  if (server < 0)
  {
    static const char failure[] =
        "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    SendAll(client, failure, sizeof(failure) - 1);
    return;
  }
  static const char established[] = "HTTP/1.1 200 Connection established\r\n\r\n";
  if (!SendAll(client, established, sizeof(established) - 1))
  {
    return;
  }
  // Each Relay shuts both sockets down when it ends, which makes the recv of the other direction
  // return, so the join completes.
  std::thread back([client, server] { Relay(server, client); });
  Relay(client, server);
  back.join();
}
}  // namespace TestHarness
