// Why a connection test failed, as the administrator reads it in the answer of
// "/api/test-connection": each failure of a real destination (a real remote
// host over TLS, a closed port, a name that does not resolve, a certificate
// that is not trusted or names another host) gives its own sentence, and no
// secret of the request.

#include "Tests/Harness/TestCertificates.h"
#include "Tests/Integration/CloudTestBed.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace ZenbarIntegration;

namespace
{
const char* const WRONG_PASSWORD = "wrong-password-4c2e9";

// A local host whose managed server name leads to "target" ("host:port").
Json::Value MakeLocalConfigurationLeadingTo(const std::string& caCertificate, const std::string& target)
{
  Json::Value configuration =
      MakeLocalConfiguration(caCertificate, MANAGED_SERVER_HOST, TestHarness::FindFreePort());
  configuration["HttpConnectTo"][std::string(MANAGED_SERVER_HOST) + ":443"] = target;
  return configuration;
}
}  // namespace

TEST(ConnectionTestDetails, EachFailureOfTheDestinationHasItsSentenceAndNoSecret)
{
  // The managed server, requiring its account, for a wrong password.
  CloudTestBed bed;

  // A second remote host whose certificate names another host, signed by an
  // authority of its own.
  const TestHarness::TestCertificates& elsewhere =
      TestHarness::GetSharedTestCertificates("elsewhere.zenbar.test");
  Json::Value remote(Json::objectValue);
  remote["SslEnabled"] = true;
  remote["SslCertificate"] = elsewhere.serverCertificate;
  remote["SslPrivateKey"] = elsewhere.serverKey;
  remote["AuthenticationEnabled"] = true;
  remote["RegisteredUsers"][REMOTE_USER] = REMOTE_PASSWORD;
  TestHarness::HostProcess misnamed(remote);
  const std::string misnamedAddress = "127.0.0.1:" + std::to_string(misnamed.GetPort());

  const std::string managedCa = TestHarness::GetSharedTestCertificates(MANAGED_SERVER_HOST).caCertificate;

  struct Case
  {
    const char* name;
    Json::Value configuration;  // null: the test bed's local host
    const char* password;
    const char* details;
  };
  const Case cases[] = {
      {"wrong password", Json::Value(), WRONG_PASSWORD,
       "The destination refused the credentials (HTTP 401)."},
      {"closed port",
       MakeLocalConfigurationLeadingTo(managedCa, "127.0.0.1:" + std::to_string(TestHarness::FindFreePort())),
       REMOTE_PASSWORD, "The connection was refused."},
      {"name that does not resolve",
       MakeLocalConfigurationLeadingTo(managedCa, "zenbar-destination.invalid:443"), REMOTE_PASSWORD,
       "The destination's name does not resolve."},
      {"untrusted certificate", MakeLocalConfigurationLeadingTo(managedCa, misnamedAddress), REMOTE_PASSWORD,
       "The destination's certificate is not trusted."},
      {"certificate of another name",
       MakeLocalConfigurationLeadingTo(elsewhere.caCertificate, misnamedAddress), REMOTE_PASSWORD,
       "The destination's certificate does not match its name."},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);

    std::unique_ptr<TestHarness::HostProcess> own;
    if (!c.configuration.isNull())
    {
      own = std::make_unique<TestHarness::HostProcess>(c.configuration);
    }
    const ZenbarApiClient api(own ? *own : bed.GetLocal());

    Json::Value request = bed.MakeManagedServerRequest();
    request["password"] = c.password;
    const TestHarness::HttpTestAnswer answer = api.Post("test-connection", request.toStyledString());
    ASSERT_EQ(200, answer.status) << answer.body;

    const Json::Value result = answer.ToJson();
    EXPECT_EQ(Json::Value(false), result["success"]);
    EXPECT_EQ(Json::Value(c.details), result["details"]) << answer.body << (own ? own->GetLog() : "");
    EXPECT_FALSE(result.isMember("error")) << answer.body;
    for (const char* secret : {c.password, "Basic", "Authorization"})
    {
      EXPECT_EQ(std::string::npos, answer.body.find(secret)) << answer.body;
    }

    // A failed test is no failed synchronization: the test answers its
    // reason, the synchronization's last error stays as it was (none).
    const Json::Value status = api.GetStatus();
    EXPECT_TRUE(status["LastError"].isNull()) << status.toStyledString();
  }

  // The right account: a success, without "details".
  const TestHarness::HttpTestAnswer success =
      bed.GetApi().Post("test-connection", bed.MakeManagedServerRequest().toStyledString());
  ASSERT_EQ(200, success.status);
  EXPECT_EQ(Json::Value(true), success.ToJson()["success"]);
  EXPECT_FALSE(success.ToJson().isMember("details")) << success.body;
}
