// What clients refused before authentication cost the host's log, and the
// limit of connections per client address. Real host processes on loopback.

#include "Tests/Harness/HostProcess.h"
#include "Tests/Harness/HttpTestClient.h"
#include "Tests/Harness/RawConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <vector>

using namespace TestHarness;

namespace
{
constexpr int kAnswerMilliseconds = 5000;

size_t CountOccurrences(const std::string& text, const std::string& part)
{
  size_t count = 0;
  for (size_t found = text.find(part); found != std::string::npos; found = text.find(part, found + 1))
  {
    count++;
  }
  return count;
}

// The first byte of "log" that a log line must not hold raw: a control byte
// other than the line ends, DEL, or a byte that UTF-8 never uses; npos if none.
size_t FindRawControlByte(const std::string& log)
{
  for (size_t i = 0; i < log.size(); i++)
  {
    const auto byte = static_cast<unsigned char>(log[i]);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F || byte == 0xC0 || byte == 0xC1 || byte >= 0xF5)
    {
      return i;
    }
  }
  return std::string::npos;
}

std::string Request(const std::string& requestLine, uint16_t port, const std::string& fields = "")
{
  return requestLine + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + fields +
         "Content-Length: 0\r\n\r\n";
}
}  // namespace

TEST(HostRefusals, AFloodOfRefusedRequestsWritesAFewEscapedLines)
{
  HostProcess host;
  const uint16_t port = host.GetPort();

  // A 60 KB URI of terminal escapes, bells, NULs, line breaks that would
  // start a forged line, C1 controls and bytes that are not UTF-8.
  const std::string piece =
      "%1B%5B2J%1B%5D0;owned%07%00%0A2026-01-01T00:00:00%20E%20forged%0D%7F%C2%9B%FF%FE";
  std::string uri = "/instances/";
  while (uri.size() + piece.size() < 60000)
  {
    uri += piece;
  }
  const std::string forged = Request("POST " + uri, port, "Origin: https://evil.example\r\n");

  const size_t logBefore = host.GetLog().size();
  const size_t linesBefore = CountOccurrences(host.GetLog(), "\n");
  const auto start = std::chrono::steady_clock::now();
  RawConnection connection(port);
  for (int i = 0; i < 500; i++)
  {
    ASSERT_TRUE(connection.Send(forged)) << i;
    ASSERT_EQ(403, ParseStatus(connection.ReceiveAnswer(kAnswerMilliseconds))) << i;
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(host.WaitForLog("Refused a cross-site POST /instances/"));

  const std::string log = host.GetLog();
  std::cout << "500 refused requests with a 60 KB URI: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms, "
            << log.size() - logBefore << " bytes and " << CountOccurrences(log, "\n") - linesBefore
            << " lines of log" << std::endl;
  EXPECT_EQ(1u, CountOccurrences(log, "Refused a cross-site")) << log.substr(logBefore, 2000);
  EXPECT_LT(log.size() - logBefore, 4096u);
  const size_t raw = FindRawControlByte(log);
  EXPECT_EQ(std::string::npos, raw) << "byte " << (raw == std::string::npos ? 0 : int(log[raw]));
  EXPECT_NE(std::string::npos,
            log.find("POST /instances/\\x1B[2J\\x1B]0;owned\\x07\\x00\\x0A2026-01-01T00:00:00 E "
                     "forged\\x0D\\x7F\\u009B\\xFF\\xFE"));
  EXPECT_NE(std::string::npos, log.find("bytes cut) from https://evil.example (client 127.0.0.1)"));

  // Another address is logged on its own; the first one's count comes when
  // its minute ends, or when the host stops.
  RawConnection other(port, "127.0.0.2");
  ASSERT_TRUE(other.Send(forged));
  ASSERT_EQ(403, ParseStatus(other.ReceiveAnswer(kAnswerMilliseconds)));
  ASSERT_TRUE(host.WaitForLog("(client 127.0.0.2)"));
  EXPECT_EQ(0, host.Stop());
  const std::string stopped = host.GetLog();
  EXPECT_EQ(1u, CountOccurrences(stopped, "(and 498 more from 127.0.0.1 in the last minute)"))
      << stopped.substr(logBefore, 4000);
  EXPECT_EQ(0u, CountOccurrences(stopped, "more from 127.0.0.2"));
  EXPECT_EQ(3u, CountOccurrences(stopped, "Refused a cross-site"));
}

TEST(HostRefusals, EachKindOfRefusalIsCountedPerAddress)
{
  const struct
  {
    const char* what;
    bool authentication;
    std::string fields;  // of a refused request
    const char* logged;
  } cases[] = {
      {"cross-site", false, "Origin: https://evil.example\r\n", "Refused a cross-site POST /instances"},
      {"Host header", false, "Host: rebound.example\r\n", "Refused a request for host rebound.example from"},
      {"no credentials", true, "", "Refused POST /instances from 127.0.0.3: no credentials"},
      {"bad credentials", true, "Authorization: Basic YWxpY2U6d3Jvbmc=\r\n",
       "Refused POST /instances from 127.0.0.3: bad credentials"},
  };
  for (const auto& item : cases)
  {
    Json::Value configuration(Json::objectValue);
    configuration["AuthenticationEnabled"] = item.authentication;
    configuration["RegisteredUsers"]["alice"] = "secret";
    HostProcess host(configuration);
    const uint16_t port = host.GetPort();
    // A second Host field would be a malformed request: the refused one replaces it.
    const std::string request =
        item.fields.rfind("Host:", 0) == 0
            ? "POST /instances HTTP/1.1\r\n" + item.fields + "Content-Length: 0\r\n\r\n"
            : Request("POST /instances", port, item.fields);
    RawConnection connection(port, "127.0.0.3");
    for (int i = 0; i < 20; i++)
    {
      ASSERT_TRUE(connection.Send(request)) << item.what;
      const int status = ParseStatus(connection.ReceiveAnswer(kAnswerMilliseconds));
      ASSERT_EQ(item.authentication ? 401 : 403, status) << item.what;
    }
    ASSERT_TRUE(host.WaitForLog(item.logged)) << item.what << ": " << host.GetLog();
    EXPECT_EQ(1u, CountOccurrences(host.GetLog(), item.logged)) << item.what;
    EXPECT_EQ(0, host.Stop());
    EXPECT_EQ(2u, CountOccurrences(host.GetLog(), item.logged)) << item.what;
    EXPECT_EQ(1u, CountOccurrences(host.GetLog(), "(and 18 more from 127.0.0.3 in the last minute)"))
        << item.what << ": " << host.GetLog();
  }
}

TEST(HostRefusals, TheConnectionLimitPerAddressIsAnOption)
{
  const struct
  {
    Json::Value limit;  // null: the default
    int connections;
    int served;  // the first ones; the others are closed at once
  } cases[] = {
      {Json::Value(), 140, 128},
      {Json::Value(3), 8, 3},
      {Json::Value(0), 300, 300},  // no limit, as behind a reverse proxy
  };
  for (const auto& item : cases)
  {
    Json::Value configuration(Json::objectValue);
    if (!item.limit.isNull())
    {
      configuration["HttpMaximumConnectionsPerAddress"] = item.limit;
    }
    HostProcess host(configuration);
    const uint16_t port = host.GetPort();
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (int i = 0; i < item.connections; i++)
    {
      connections.push_back(std::make_unique<RawConnection>(port, "127.0.0.4"));
    }
    // The closed ones are told so before the others are asked anything: the
    // host counts connections as it accepts them, in order.
    for (int i = item.served; i < item.connections; i++)
    {
      EXPECT_TRUE(connections[i]->WaitForClose(kAnswerMilliseconds)) << "connection " << i;
    }
    for (int i = 0; i < item.served; i++)
    {
      ASSERT_TRUE(connections[i]->Send(Request("GET /system", port))) << "connection " << i;
      ASSERT_EQ(200, ParseStatus(connections[i]->ReceiveAnswer(kAnswerMilliseconds))) << "connection " << i;
    }

    const std::string logged = "Too many HTTP connections from 127.0.0.4";
    const int refused = item.connections - item.served;
    if (refused > 0)
    {
      ASSERT_TRUE(host.WaitForLog(logged));
    }
    EXPECT_EQ(refused > 0 ? 1u : 0u, CountOccurrences(host.GetLog(), logged));
    EXPECT_EQ(0, host.Stop());
    if (refused > 1)
    {
      EXPECT_EQ(1u, CountOccurrences(host.GetLog(), "(and " + std::to_string(refused - 2) +
                                                        " more from 127.0.0.4 in the last minute)"))
          << host.GetLog();
    }
  }
}
