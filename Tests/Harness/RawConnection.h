#pragma once

#include <cstdint>
#include <string>

namespace TestHarness
{
// A plain TCP connection to a server on loopback, for tests that must send
// what an HTTP library would not: cut bodies, slow or malformed heads, bodies
// of gigabytes written from a generator. Blocking with deadlines; one thread.
class RawConnection
{
public:
  // Connects to 127.0.0.1:port, from "sourceAddress" when not empty (any
  // 127.x.y.z, so that one test can act as several clients). Throws
  // std::runtime_error when the connection fails.
  explicit RawConnection(uint16_t port, const std::string& sourceAddress = "");
  ~RawConnection();

  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Sends everything; false when the server closed or reset the connection.
  bool Send(const std::string& bytes);

  // No more bytes from this side (the server sees the end of the stream).
  void ShutdownWrite();

  // Closes with a reset instead of an orderly end.
  void Reset();

  // Reads until "until" appears (empty: until the server closes) or the
  // deadline passes; returns what arrived so far.
  std::string Receive(int timeoutMilliseconds, const std::string& until = "");

  // Reads one whole answer (head and a Content-Length body); empty when none
  // arrived in time.
  std::string ReceiveAnswer(int timeoutMilliseconds);

  // True once the server has closed the connection (waits up to the timeout).
  bool WaitForClose(int timeoutMilliseconds);

  int GetDescriptor() const { return socket_; }

private:
  int socket_ = -1;
  std::string pending_;  // received beyond the last answer
};

// The status of an answer's first line, 0 when there is none.
int ParseStatus(const std::string& answer);
}  // namespace TestHarness
