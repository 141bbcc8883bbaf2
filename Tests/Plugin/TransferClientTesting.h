#pragma once

#include "Plugin/ITransferClient.h"
#include "Tests/FakeHost/FakeHost.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Helpers shared by the unit tests of the transfer clients.
namespace TransferClientTesting
{
typedef std::pair<VelkarnPluginLogSeverity, std::string> Line;

// The headers configured for a destination, as the clients take them.
typedef std::map<std::string, std::string> Headers;

inline Line Error(const std::string& text)
{
  return Line(VelkarnPluginLogSeverity_Error, text);
}

inline Line Warning(const std::string& text)
{
  return Line(VelkarnPluginLogSeverity_Warning, text);
}

// Every line logged since the last reset, in order.
inline std::vector<Line> LoggedLines(const FakeHost& host)
{
  std::vector<Line> lines;
  for (const FakeHost::LogLine& line : host.GetLogs())
  {
    lines.emplace_back(line.severity, line.message);
  }
  return lines;
}

// A successful answer whose body is "body", verbatim.
inline FakeHost::RemoteHttpAnswer Answer(const std::string& body)
{
  FakeHost::RemoteHttpAnswer answer;
  answer.headers["Content-Type"] = "application/json";
  answer.body = body;
  return answer;
}

inline FakeHost::RemoteHttpAnswer JsonAnswer(const Json::Value& value)
{
  Json::StreamWriterBuilder builder;
  return Answer(Json::writeString(builder, value));
}

// The host's HTTP service failing, as it does for a refused connection or
// an answer whose status is not 2xx.
inline FakeHost::RemoteHttpAnswer FailedAnswer(
    VelkarnPluginErrorCode code = VelkarnPluginErrorCode_NetworkProtocol)
{
  FakeHost::RemoteHttpAnswer answer;
  answer.code = code;
  answer.status = 500;
  return answer;
}

inline Json::Value ParseJson(const std::string& text)
{
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream stream(text);
  EXPECT_TRUE(Json::parseFromStream(builder, stream, &value, &errors)) << text;
  return value;
}

// Answer bodies that are not JSON at all, or that the JSON reader cannot
// take: none may count as an answer.
inline std::vector<std::string> UnreadableBodies()
{
  return {"",
          "not json",
          "{\"ID\": ",
          "<html>Bad gateway</html>",
          "{} trailing",
          std::string(5000, '[') + std::string(5000, ']')};
}

// The values of the headers named exactly "name" (byte-wise), in the order
// passed to the host.
inline std::vector<std::string> HeaderValues(const FakeHost::RemoteHttpRequest& request,
                                             const std::string& name)
{
  std::vector<std::string> values;
  for (const auto& header : request.headers)
  {
    if (header.first == name)
    {
      values.push_back(header.second);
    }
  }
  return values;
}

// The text after "boundary=" in a Content-Type header.
inline std::string BoundaryOf(const std::string& contentType)
{
  const size_t position = contentType.find("boundary=");
  return position == std::string::npos ? std::string() : contentType.substr(position + 9);
}

// True for the 36-character lower-case text of a version 4 UUID.
inline bool IsUuid(const std::string& text)
{
  if (text.size() != 36 || text[14] != '4')
  {
    return false;
  }
  for (size_t i = 0; i < text.size(); i++)
  {
    const bool hyphen = (i == 8 || i == 13 || i == 18 || i == 23);
    const char c = text[i];
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
    {
      return false;
    }
  }
  return true;
}

// Instance files as a batch hands them over: binary, with NUL bytes and
// CRLF inside, one of them empty and one far larger than the multipart
// writer's 16 KiB pending area.
inline std::vector<std::pair<std::string, std::string>> SampleInstances()
{
  std::string binary("DICM\0\r\n--\x01\xff", 11);
  std::string large(100000, '\0');
  for (size_t i = 0; i < large.size(); i++)
  {
    large[i] = static_cast<char>((i * 7919) % 251);
  }
  return {{"1.2.840.1", binary}, {"1.2.840.2", ""}, {"1.2.840.3", large}};
}

// One answer to a connection test, and whether the test succeeds with it.
struct ConnectionTestCase
{
  FakeHost::RemoteHttpAnswer answer;
  bool success;
};

// What a client's connection test does with each answer of "cases", and with
// a refused credential and every unreadable body (failures): it never
// raises, succeeds as the case says, and sends one GET to "url" with exactly
// "headers" and no body.
inline void ExpectConnectionTests(FakeHost& host,
                                  const std::function<std::unique_ptr<ITransferClient>()>& create,
                                  std::vector<ConnectionTestCase> cases, const std::string& url,
                                  const std::vector<std::pair<std::string, std::string>>& headers)
{
  cases.push_back({FailedAnswer(VelkarnPluginErrorCode_Unauthorized), false});
  for (const std::string& body : UnreadableBodies())
  {
    cases.push_back({Answer(body), false});
  }

  for (const ConnectionTestCase& c : cases)
  {
    SCOPED_TRACE(c.answer.body.substr(0, 40));
    host.ClearRemoteHttpRequests();
    host.SetRemoteHttpAnswer(c.answer);

    bool success = !c.success;
    EXPECT_NO_THROW(success = create()->TestConnection());
    EXPECT_EQ(c.success, success);

    const auto requests = host.GetRemoteHttpRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(VelkarnPluginHttpMethod_Get, requests[0].method);
    EXPECT_EQ(url, requests[0].url);
    EXPECT_EQ(headers, requests[0].headers);
    EXPECT_TRUE(requests[0].bodyNull);
  }
}
}  // namespace TransferClientTesting
