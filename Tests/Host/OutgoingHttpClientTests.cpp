// The host's outgoing HTTP client against a small keep-alive server on
// loopback that counts the TCP connections it accepts: calls to the same
// destination reuse a connection, also when calls run at once or when the
// server closes connections between calls.
#include "Host/OutgoingHttp/OutgoingHttpClient.h"
#include "Tests/Harness/LoopbackListener.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Answers every request "200 ok" on 127.0.0.1, keeping the connection open
// unless told to close it after each answer. One thread per connection.
class CountingServer
{
public:
  explicit CountingServer(bool closeAfterEachAnswer)
      : closeAfterEachAnswer_(closeAfterEachAnswer), listener_(TestHarness::OpenLoopbackListener(port_))
  {
    acceptor_ = std::thread([this] { Accept(); });
  }

  ~CountingServer()
  {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    for (int connection : connections_)
    {
      ::shutdown(connection, SHUT_RDWR);
    }
    for (auto& thread : threads_)
    {
      thread.join();
    }
    for (int connection : connections_)
    {
      ::close(connection);
    }
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/answer"; }
  int GetAcceptedConnections() const { return accepted_; }
  int GetAnsweredRequests() const { return answered_; }

private:
  void Accept()
  {
    while (!stopping_)
    {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0)
      {
        return;
      }
      accepted_++;
      connections_.push_back(connection);
      threads_.emplace_back([this, connection] { Serve(connection); });
    }
  }

  // Reads request heads (and their Content-Length bodies) and answers each.
  void Serve(int connection)
  {
    std::string received;
    char buffer[4096];
    for (;;)
    {
      const size_t headEnd = received.find("\r\n\r\n");
      if (headEnd == std::string::npos)
      {
        const ssize_t count = ::recv(connection, buffer, sizeof(buffer), 0);
        if (count <= 0)
        {
          return;
        }
        received.append(buffer, static_cast<size_t>(count));
        continue;
      }
      size_t bodyLength = 0;
      const size_t lengthHeader = received.find("Content-Length: ");
      if (lengthHeader != std::string::npos && lengthHeader < headEnd)
      {
        bodyLength = std::stoul(received.substr(lengthHeader + 16));
      }
      while (received.size() < headEnd + 4 + bodyLength)
      {
        const ssize_t count = ::recv(connection, buffer, sizeof(buffer), 0);
        if (count <= 0)
        {
          return;
        }
        received.append(buffer, static_cast<size_t>(count));
      }
      received.erase(0, headEnd + 4 + bodyLength);
      const std::string answer = std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n") +
                                 (closeAfterEachAnswer_ ? "Connection: close\r\n" : "") + "\r\nok";
      answered_++;
      if (::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL) !=
              static_cast<ssize_t>(answer.size()) ||
          closeAfterEachAnswer_)
      {
        ::shutdown(connection, SHUT_RDWR);
        return;
      }
    }
  }

  const bool closeAfterEachAnswer_;
  uint16_t port_ = 0;  // set by the listener's creation, so declared before it
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> answered_{0};
  std::thread acceptor_;
  std::vector<int> connections_;  // written by the acceptor thread only, read after it ended
  std::vector<std::thread> threads_;
};

VelkarnPluginErrorCode Call(const VelkarnHost::OutgoingHttpClient& client, const std::string& url,
                            VelkarnPluginHttpMethod method, VelkarnHost::OutgoingHttpAnswer& answer)
{
  static const char body[] = "some bytes";
  _VelkarnPluginCallRemoteHttp request{};
  request.method = method;
  request.url = url.c_str();
  if (method == VelkarnPluginHttpMethod_Post)
  {
    request.body = body;
    request.bodySize = sizeof(body) - 1;
  }
  return client.Perform(request, answer);
}
}  // namespace

TEST(OutgoingHttpClient, CallsToOneDestinationReuseItsConnection)
{
  const CountingServer server(false);
  const VelkarnHost::OutgoingHttpClient client{VelkarnHost::OutgoingHttpSettings()};
  // A copy shares the connections of the original.
  const VelkarnHost::OutgoingHttpClient copy = client;
  for (int i = 0; i < 6; i++)
  {
    VelkarnHost::OutgoingHttpAnswer answer;
    const auto& caller = (i % 2 == 0) ? client : copy;
    ASSERT_EQ(VelkarnPluginErrorCode_Success,
              Call(caller, server.Url(),
                   i % 3 == 0 ? VelkarnPluginHttpMethod_Get : VelkarnPluginHttpMethod_Post, answer));
    EXPECT_EQ(200, answer.status);
    EXPECT_EQ("ok", answer.body);
  }
  EXPECT_EQ(6, server.GetAnsweredRequests());
  EXPECT_EQ(1, server.GetAcceptedConnections());
}

TEST(OutgoingHttpClient, ConcurrentCallsEachHaveAConnectionAndKeepIt)
{
  const CountingServer server(false);
  const VelkarnHost::OutgoingHttpClient client{VelkarnHost::OutgoingHttpSettings()};
  std::atomic<int> failures{0};
  std::vector<std::thread> callers;
  for (int thread = 0; thread < 3; thread++)
  {
    callers.emplace_back(
        [&]
        {
          for (int i = 0; i < 20; i++)
          {
            VelkarnHost::OutgoingHttpAnswer answer;
            if (Call(client, server.Url(), VelkarnPluginHttpMethod_Post, answer) !=
                    VelkarnPluginErrorCode_Success ||
                answer.body != "ok")
            {
              failures++;
            }
          }
        });
  }
  for (auto& caller : callers)
  {
    caller.join();
  }
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(60, server.GetAnsweredRequests());
  // At most one connection per call running at once, not one per call.
  EXPECT_LE(server.GetAcceptedConnections(), 3);
}

TEST(OutgoingHttpClient, AServerThatClosesItsConnectionsIsStillAnswered)
{
  const CountingServer server(true);
  const VelkarnHost::OutgoingHttpClient client{VelkarnHost::OutgoingHttpSettings()};
  for (int i = 0; i < 4; i++)
  {
    VelkarnHost::OutgoingHttpAnswer answer;
    ASSERT_EQ(VelkarnPluginErrorCode_Success,
              Call(client, server.Url(), VelkarnPluginHttpMethod_Post, answer));
    EXPECT_EQ("ok", answer.body);
  }
  EXPECT_EQ(4, server.GetAcceptedConnections());
}

// A request to a port that completes the TCP handshake and never answers
// ends as soon as its caller cancels it, or the host stops (CancelAll on any
// copy of the client), not at its timeout.
TEST(OutgoingHttpClient, ARequestThatHangsEndsOnceCancelled)
{
  uint16_t port = 0;
  const int silent = TestHarness::OpenLoopbackListener(port);  // never accepts
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/hangs";

  VelkarnHost::OutgoingHttpSettings settings;
  settings.defaultTimeoutSeconds = 120;
  VelkarnHost::OutgoingHttpClient client(settings);
  _VelkarnPluginCallRemoteHttp request{};
  request.method = VelkarnPluginHttpMethod_Get;
  request.url = url.c_str();

  struct Case
  {
    const char* how;
    bool byCaller;
  };
  for (const Case& c : {Case{"by its caller", true}, Case{"by CancelAll", false}})
  {
    std::atomic<bool> cancelled(false);
    std::atomic<bool> asked(false);
    VelkarnHost::OutgoingHttpClient copy = client;
    std::thread canceller(
        [&]
        {
          // Cancels once the request has asked at least once: it is running.
          while (!asked)
          {
            std::this_thread::yield();
          }
          if (c.byCaller)
          {
            cancelled = true;
          }
          else
          {
            copy.CancelAll();
          }
        });

    VelkarnHost::OutgoingHttpAnswer answer;
    const auto start = std::chrono::steady_clock::now();
    const VelkarnPluginErrorCode code = client.Perform(request, answer,
                                                       [&]
                                                       {
                                                         asked = true;
                                                         return cancelled.load();
                                                       });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    canceller.join();

    EXPECT_EQ(VelkarnPluginErrorCode_CanceledJob, code) << c.how;
    EXPECT_EQ(VelkarnPluginHttpFailure_Cancelled, answer.transportFailure) << c.how;
    EXPECT_EQ(0, answer.status) << c.how;
    EXPECT_LT(elapsed, std::chrono::seconds(5)) << c.how;
  }

  // After CancelAll every request ends at once, without a connection.
  VelkarnHost::OutgoingHttpAnswer answer;
  EXPECT_EQ(VelkarnPluginErrorCode_CanceledJob, client.Perform(request, answer));
  ::close(silent);
}
