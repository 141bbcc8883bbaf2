#include "Plugin/AuditTrail.h"

#include "HostAccess/RestCallbacks.h"
#include "Plugin/ConfigurationRestApi.h"
#include "Plugin/HistoryRestApi.h"
#include "Tests/Plugin/SynchronizationTesting.h"
#include "VelkarnFramework/Sources/Toolbox.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace SynchronizationTesting;
using VelkarnPlugins::Internals::Protect;

namespace
{
const char* const AUDIT = "Zenbar Cloud plugin: audit: ";
const char* const CLOUD = "velkarn-cloud https://velkarn.zenbar.cloud/hospital";

// "admin:s3cret-pass" in Base64, as a browser sends it.
const char* const ADMIN = "Basic YWRtaW46czNjcmV0LXBhc3M=";

std::string CloudRequest()
{
  Json::Value request;
  request["id"] = "velkarn-cloud";
  request["Url"] = "https://velkarn.zenbar.cloud/hospital/";
  request["username"] = "remote-user";
  request["password"] = "remote-password";
  return ToJson(request);
}

// The fields of a request record as the host hands it over.
struct Request
{
  std::vector<const char*> keys;
  std::vector<const char*> values;
  VelkarnPluginHttpRequest record = {};

  explicit Request(const std::vector<std::pair<const char*, const char*>>& headers)
  {
    for (const auto& header : headers)
    {
      keys.push_back(header.first);
      values.push_back(header.second);
    }
    record.headersCount = static_cast<uint32_t>(headers.size());
    record.headersKeys = keys.data();
    record.headersValues = values.data();
  }

  Request(const Request&) = delete;  // the record points into the vectors
  Request& operator=(const Request&) = delete;
};

class AuditTrailTest : public ::testing::Test
{
protected:
  FakeHost* host_ = nullptr;

  void SetUp() override { host_ = &SetUpPlugin(); }

  void TearDown() override { StopWorkers(); }

  FakeHost::RestAnswer Post(VelkarnPluginRestCallback callback, const std::string& body,
                            const char* authorization,
                            VelkarnPluginHttpMethod method = VelkarnPluginHttpMethod_Post)
  {
    std::map<std::string, std::string> headers;
    if (authorization != nullptr)
    {
      headers["authorization"] = authorization;
    }
    return host_->CallHandler(callback, method, "/plugins/zenbar-cloud/api/x", {}, body, {}, headers);
  }

  // The audit lines logged since the last ClearLogs, at any severity.
  std::vector<std::pair<VelkarnPluginLogSeverity, std::string>> AuditLines() const
  {
    std::vector<std::pair<VelkarnPluginLogSeverity, std::string>> lines;
    for (const FakeHost::LogLine& line : host_->GetLogs())
    {
      if (line.message.find("audit") != std::string::npos)
      {
        lines.emplace_back(line.severity, line.message);
      }
    }
    return lines;
  }
};
}  // namespace

TEST_F(AuditTrailTest, EveryChangeNamesTheActionTheDestinationAndTheUser)
{
  const struct
  {
    const char* action;
    VelkarnPluginRestCallback callback;
    std::string body;
    const char* authorization;
    std::string line;  // after the prefix
  } cases[] = {
      {"connect", Protect<ServeConnect>, CloudRequest(), ADMIN,
       std::string("connect, user \"admin\", destination ") + CLOUD},
      {"options", Protect<ServeSaveOptions>, R"({"AutomatedDeletion": true, "AutomatedRouting": false})",
       ADMIN,
       std::string("options AutomatedRouting=false AutomatedDeletion=true, user \"admin\", destination ") +
           CLOUD},
      {"replay", Protect<ServeReplay<false>>, "", nullptr,
       std::string("replay, user (none), destination ") + CLOUD},
      {"force-replay", Protect<ServeReplay<true>>, "", ADMIN,
       std::string("force-replay, user \"admin\", destination ") + CLOUD},
      {"clear-pending", Protect<ServeClearPending>, "", ADMIN,
       std::string("clear-pending, user \"admin\", destination ") + CLOUD},
      {"disconnect", Protect<ServeDisconnect>, "", ADMIN,
       std::string("disconnect, user \"admin\", destination ") + CLOUD},
      {"options without destination", Protect<ServeSaveOptions>, R"({"AutomatedRecovery": false})", nullptr,
       "options AutomatedRecovery=false, user (none), destination none"},
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.action);
    host_->ClearLogs();
    const FakeHost::RestAnswer answer = Post(c.callback, c.body, c.authorization);
    EXPECT_EQ(200, answer.GetHttpStatus());

    const std::vector<std::pair<VelkarnPluginLogSeverity, std::string>> expected = {
        {VelkarnPluginLogSeverity_Notice, AUDIT + c.line}};
    EXPECT_EQ(expected, AuditLines());

    // Neither the administrator's nor the destination's credentials.
    for (const FakeHost::LogLine& line : host_->GetLogs())
    {
      for (const char* secret : {"s3cret", "YWRtaW46", "remote-password", "remote-user", "Basic"})
      {
        EXPECT_EQ(std::string::npos, line.message.find(secret)) << line.message;
      }
    }
  }
}

TEST_F(AuditTrailTest, RefusedCallsChangeNothingAndWriteNoAuditLine)
{
  const struct
  {
    const char* name;
    VelkarnPluginRestCallback callback;
    VelkarnPluginHttpMethod method;
    std::string body;
  } cases[] = {
      {"connect with GET", Protect<ServeConnect>, VelkarnPluginHttpMethod_Get, CloudRequest()},
      {"connect with refused parameters", Protect<ServeConnect>, VelkarnPluginHttpMethod_Post,
       R"({"id": "dryx"})"},
      {"options not JSON", Protect<ServeSaveOptions>, VelkarnPluginHttpMethod_Post, "not JSON"},
      {"options mistyped", Protect<ServeSaveOptions>, VelkarnPluginHttpMethod_Post,
       R"({"AutomatedDeletion": "yes"})"},
      {"disconnect with GET", Protect<ServeDisconnect>, VelkarnPluginHttpMethod_Get, ""},
      {"replay with PUT", Protect<ServeReplay<false>>, VelkarnPluginHttpMethod_Put, ""},
      {"force-replay with GET", Protect<ServeReplay<true>>, VelkarnPluginHttpMethod_Get, ""},
      {"clear-pending with DELETE", Protect<ServeClearPending>, VelkarnPluginHttpMethod_Delete, ""},
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    host_->ClearLogs();
    EXPECT_NE(200, Post(c.callback, c.body, ADMIN, c.method).GetHttpStatus());
    EXPECT_TRUE(AuditLines().empty());
  }

  // A refused save: the change was undone, so nothing is audited either.
  host_->ClearLogs();
  host_->FailService(VelkarnPluginService_WriteGlobalProperty, VelkarnPluginErrorCode_Database);
  EXPECT_EQ(500, Post(Protect<ServeConnect>, CloudRequest(), ADMIN).GetHttpStatus());
  EXPECT_TRUE(AuditLines().empty());
}

TEST(AuditTrail, ReadsTheUserOfBasicCredentialsOnly)
{
  const struct
  {
    std::vector<std::pair<const char*, const char*>> headers;
    std::string user;
  } cases[] = {
      {{{"authorization", "Basic YWRtaW46czNjcmV0LXBhc3M="}}, "admin"},
      {{{"accept", "*/*"}, {"authorization", "basic  YWRtaW46czNjcmV0LXBhc3M= "}}, "admin"},
      {{{"authorization", "Basic Og=="}}, ""},                       // ":"
      {{{"authorization", "Basic dXNlcjo="}}, "user"},               // "user:"
      {{{"authorization", "Basic dXNlcjphOmI"}}, "user"},            // "user:a:b", unpadded
      {{{"authorization", "Basic YWRtaW4="}}, ""},                   // "admin", no colon
      {{{"authorization", "Basic YWRt!W46cA=="}}, ""},               // not Base64
      {{{"authorization", "Bearer YWRtaW46czNjcmV0LXBhc3M="}}, ""},  // another scheme
      {{{"authorization", "Basic"}}, ""},                            // nothing
      {{{"Authorization", "Basic YWRtaW46czNjcmV0LXBhc3M="}}, ""},   // the host lowers names
      {{}, ""},                                                      // authentication off
      // 'a', CR, LF, '"', 0xdc, '\\', 'b': nothing that could end the line or the quotes
      {{{"authorization", "Basic YQ0KItxcYjp4"}}, "a\\x0d\\x0a\\x22\\xdc\\x5cb"},
  };

  for (const auto& c : cases)
  {
    const Request request(c.headers);
    EXPECT_EQ(c.user, GetRequestUser(&request.record)) << (c.headers.empty() ? "" : c.headers.back().second);
  }

  // A very long name is cut.
  std::string encoded;
  Velkarn::Toolbox::EncodeBase64(encoded, std::string(1000, 'u') + ":p");
  const std::string header = "Basic " + encoded;
  const Request request(std::vector<std::pair<const char*, const char*>>{{"authorization", header.c_str()}});
  EXPECT_EQ(std::string(128, 'u'), GetRequestUser(&request.record));
}

TEST(AuditTrail, DescribesTheDestinationWithoutCredentials)
{
  const struct
  {
    const char* url;
    const char* description;
  } cases[] = {
      {"https://velkarn.zenbar.cloud/site", "server https://velkarn.zenbar.cloud/site"},
      {"https://user:password@peer.example:8042/a@b", "server https://peer.example:8042/a@b"},
      {"https://user@peer.example", "server https://peer.example"},
      {"http://peer.example/a b\r\n", "server http://peer.example/a\\x20b\\x0d\\x0a"},
  };

  for (const auto& c : cases)
  {
    ServerConfiguration server;
    server.SetUrl(c.url);
    server.GetHttpHeaders()["Authorization"] = "Basic c2VjcmV0";
    EXPECT_EQ(c.description, DescribeDestinationForAudit(server)) << c.url;
  }
}
