// The plug-in's configuration REST API as an HTTP client of the host sees it:
// one local host, no remote one (connecting does not contact the destination).

#include "Tests/Harness/TestCertificates.h"
#include "Tests/Integration/CloudTestBed.h"
#include "Tests/Integration/HostRestHelpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace ZenbarIntegration;

namespace
{
// A local host whose cloud host names lead to a loopback port where nothing
// listens.
Json::Value MakeUnreachableCloudConfiguration()
{
  Json::Value configuration =
      MakeLocalConfiguration(TestHarness::GetSharedTestCertificates(MANAGED_SERVER_HOST).caCertificate,
                             MANAGED_SERVER_HOST, TestHarness::FindFreePort());
  configuration["HttpConnectTo"][std::string(PORTAL_HOST) + ":443"] =
      configuration["HttpConnectTo"][std::string(MANAGED_SERVER_HOST) + ":443"];
  return configuration;
}

Json::Value ParseJson(const std::string& text)
{
  Json::Value value;
  Json::Reader reader;
  if (!reader.parse(text, value))
  {
    throw std::runtime_error("not JSON: " + text);
  }
  return value;
}

std::set<std::string> MemberNames(const Json::Value& object)
{
  const std::vector<std::string> names = object.getMemberNames();
  return std::set<std::string>(names.begin(), names.end());
}

class ConfigurationApi : public ::testing::Test
{
protected:
  ConfigurationApi() : host_(MakeUnreachableCloudConfiguration()), api_(host_) {}

  Json::Value ManagedServerRequest() const
  {
    return ParseJson(R"({"id": "velkarn-cloud", "Url": "https://velkarn.zenbar.cloud/",
                         "username": "zenbar", "password": "cloud-password"})");
  }

  TestHarness::HostProcess host_;
  ZenbarApiClient api_;
};
}  // namespace

TEST_F(ConfigurationApi, StatusHasItsExactShape)
{
  const TestHarness::HttpTestAnswer answer = api_.Get("status");
  ASSERT_EQ(200, answer.status);
  EXPECT_EQ(0u, answer.headers.at("content-type").find("application/json"))
      << answer.headers.at("content-type");

  const Json::Value status = answer.ToJson();
  EXPECT_EQ((std::set<std::string>{"HasCertificates",
                                   "AutomatedRouting",
                                   "AutomatedDeletion",
                                   "AutomatedRecovery",
                                   "InstancesPending",
                                   "InstancesRetrying",
                                   "InstancesSuccess",
                                   "InstancesError",
                                   "TransferedSizeMB",
                                   "State",
                                   "InFlight",
                                   "LastSuccess",
                                   "LastError",
                                   "NextRetry",
                                   "InstancesRefused",
                                   "InstancesReceived",
                                   "InstancesDropped",
                                   "InstancesSkipped",
                                   "BatchesEnded",
                                   "InstancesArrivedDisconnected",
                                   "Provisioned",
                                   "InstancesDeidentified",
                                   "InstancesDeidentificationRefused",
                                   "Verification",
                                   "VerificationFailure",
                                   "StudiesChecked",
                                   "InstancesMissing",
                                   "InstancesQueuedAgain"}),
            MemberNames(status));
  EXPECT_EQ(Json::Value(true), status["HasCertificates"]);
  EXPECT_EQ(Json::Value(true), status["AutomatedRouting"]);
  EXPECT_EQ(Json::Value(false), status["AutomatedDeletion"]);
  EXPECT_EQ(Json::Value(false), status["AutomatedRecovery"]);
  for (const char* counter :
       {"InstancesPending", "InstancesRetrying", "InstancesSuccess", "InstancesError", "InstancesReceived",
        "InstancesDropped", "InstancesSkipped", "BatchesEnded", "InstancesArrivedDisconnected",
        "InstancesDeidentified", "InstancesDeidentificationRefused"})
  {
    EXPECT_TRUE(status[counter].isIntegral() && status[counter].asUInt64() == 0) << counter;
  }
  EXPECT_EQ(Json::Value("0.0"), status["TransferedSizeMB"]);
  EXPECT_EQ(Json::Value("Idle"), status["Verification"]);
  EXPECT_TRUE(status["VerificationFailure"].isNull());

  api_.Connect(ManagedServerRequest());
  const Json::Value connected = api_.GetStatus();
  ASSERT_TRUE(connected["ActiveServer"].isObject()) << connected.toStyledString();
  EXPECT_EQ((std::set<std::string>{"Description", "URL"}), MemberNames(connected["ActiveServer"]));
  for (const std::string& name : connected["ActiveServer"].getMemberNames())
  {
    EXPECT_TRUE(connected["ActiveServer"][name].isString()) << name;
  }
  EXPECT_EQ("Managed Velkarn server by Zenbar", connected["ActiveServer"]["Description"].asString());
  EXPECT_EQ("https://velkarn.zenbar.cloud/", connected["ActiveServer"]["URL"].asString());
  // Credentials are not public parameters.
  EXPECT_EQ(std::string::npos, connected.toStyledString().find("cloud-password"));
}

TEST(ConfigurationApiCertificates, HasCertificatesOnlyWhenTheConfiguredFileCanBeRead)
{
  struct Case
  {
    const char* name;
    bool setOption;
    bool fileExists;
  };
  const Case cases[] = {
      {"no option", false, false},
      {"file removed after the start", true, false},
      {"readable file", true, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The host refuses to start with a bundle it cannot read: the file goes
    // away once it runs.
    TestHarness::TemporaryDirectory folder;
    const std::string bundle = folder.Child("ca.pem");
    Json::Value configuration = MakeUnreachableCloudConfiguration();
    TestHarness::WriteFileContent(
        bundle, TestHarness::ReadFileContent(configuration["HttpsCACertificates"].asString()));
    configuration["HttpsCACertificates"] = bundle;
    if (!c.setOption)
    {
      configuration.removeMember("HttpsCACertificates");
    }
    TestHarness::HostProcess host(configuration);
    if (!c.fileExists)
    {
      std::remove(bundle.c_str());
    }
    const Json::Value status = ZenbarApiClient(host).GetStatus();
    EXPECT_EQ(c.fileExists, status.isMember("HasCertificates")) << status.toStyledString();
    if (c.fileExists)
    {
      EXPECT_EQ(Json::Value(true), status["HasCertificates"]);
    }
  }
}

TEST_F(ConfigurationApi, DestinationsListsTheThreeKindsWithTheirFields)
{
  const TestHarness::HttpTestAnswer answer = api_.Get("destinations");
  ASSERT_EQ(200, answer.status);
  const Json::Value destinations = answer.ToJson();
  ASSERT_TRUE(destinations.isArray());
  ASSERT_EQ(3u, destinations.size()) << answer.body;

  struct Expected
  {
    const char* key;
    const char* description;
    std::vector<std::pair<std::string, std::string>> parameters;  // key, type
  };
  const Expected expected[] = {
      {"dryx", "Dryx Web publication portal by Zenbar", {{"Url", "text"}, {"api-key", "text"}}},
      {"velkarn-cloud",
       "Managed Velkarn server by Zenbar",
       {{"Url", "text"}, {"username", "text"}, {"password", "password"}}},
      // The secret of each authentication method, shown only for it
      {"dicomweb",
       "Any DICOMweb server (STOW-RS)",
       {{"Url", "text"},
        {"authentication", "choice"},
        {"username", "text"},
        {"secret", "password"},
        {"secret", "password"},
        {"token-url", "text"},
        {"client-id", "text"},
        {"secret", "password"},
        {"scope", "text"},
        {"secret", "password"},
        {"scope", "text"},
        {"client-certificate", "text"},
        {"client-key", "password"}}},
  };
  for (Json::ArrayIndex i = 0; i < 3; i++)
  {
    const Json::Value& destination = destinations[i];
    SCOPED_TRACE(expected[i].key);
    EXPECT_EQ(expected[i].key, destination["key"].asString());
    EXPECT_EQ(expected[i].description, destination["description"].asString());
    EXPECT_EQ(Json::Value(true), destination["primary"]);
    ASSERT_EQ(expected[i].parameters.size(), destination["parameters"].size());
    for (Json::ArrayIndex j = 0; j < destination["parameters"].size(); j++)
    {
      const Json::Value& parameter = destination["parameters"][j];
      EXPECT_EQ(expected[i].parameters[j].first, parameter["key"].asString());
      EXPECT_EQ(expected[i].parameters[j].second, parameter["type"].asString());
      EXPECT_TRUE(parameter["name"].isString() && !parameter["name"].asString().empty());
      EXPECT_TRUE(parameter["placeholder"].isString());
    }
  }
}

TEST_F(ConfigurationApi, WrongMethodsAreRefusedNamingTheAllowedOne)
{
  struct Case
  {
    const char* method;
    const char* route;
    const char* allowed;
  };
  const Case cases[] = {
      {"GET", "connect", "POST"},         {"POST", "status", "GET"},        {"PUT", "destinations", "GET"},
      {"GET", "test-connection", "POST"}, {"DELETE", "disconnect", "POST"}, {"GET", "options", "POST"},
      {"GET", "replay", "POST"},          {"PUT", "force-replay", "POST"},  {"GET", "clear-pending", "POST"},
      {"DELETE", "status", "GET"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(c.method) + " " + c.route);
    const TestHarness::HttpTestAnswer answer = api_.Request(c.method, c.route);
    EXPECT_EQ(405, answer.status) << answer.body;
    ASSERT_EQ(1u, answer.headers.count("allow"));
    EXPECT_EQ(c.allowed, answer.headers.at("allow"));
  }

  // A refused replay starts no scan, a refused clear-pending clears nothing.
  EXPECT_FALSE(host_.LogContains("Starting a scan of all the available instances"));
  EXPECT_FALSE(host_.LogContains("Clearing all the pending synchronizations"));
  EXPECT_FALSE(api_.GetStatus().isMember("ActiveServer"));
}

TEST_F(ConfigurationApi, BadBodiesAreRejectedAndChangeNothing)
{
  struct Case
  {
    const char* route;
    const char* body;
    long status;
  };
  const Case cases[] = {
      // Not a JSON object, or a destination member that is not a string: protocol error.
      {"connect", "this is not JSON", 500},
      {"connect", "[\"velkarn-cloud\"]", 500},
      {"connect", "", 500},
      {"connect", R"({"id": 5})", 500},
      {"connect", R"({"Url": "https://velkarn.zenbar.cloud/"})", 500},
      {"connect", R"({"id": "velkarn-cloud", "Url": "https://velkarn.zenbar.cloud/", "username": "a",
                      "password": 7})",
       500},
      {"test-connection", "{", 500},
      {"test-connection", R"({"id": 5})", 500},
      {"options", "true", 500},
      // Unknown destination kinds (keys are case-sensitive).
      {"connect", R"({"id": "pacs-cloud"})", 400},
      {"connect", R"({"id": "DRYX", "Url": "https://a.dryx.zenbar.cloud/", "api-key": "DryxKey 1"})", 400},
      {"test-connection", R"({"id": "unknown"})", 400},
      // Parameters that the destination kind refuses.
      {"connect", R"({"id": "dryx"})", 400},
      {"connect", R"({"id": "dryx", "Url": "https://a.dryx.zenbar.cloud/", "api-key": "Bearer 123456"})",
       400},
      {"connect", R"({"id": "velkarn-cloud", "Url": "https://elsewhere.example/", "username": "a",
                      "password": "b"})",
       400},
      // Options that are not Booleans.
      {"options", R"({"AutomatedRouting": "no"})", 400},
      {"options", R"({"AutomatedDeletion": 1})", 400},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(c.route) + " " + c.body);
    const TestHarness::HttpTestAnswer answer = api_.Post(c.route, c.body);
    EXPECT_EQ(c.status, answer.status) << answer.body;
  }

  EXPECT_TRUE(host_.LogContains("The \"id\" field is missing"));
  EXPECT_TRUE(host_.LogContains("Unknown destination: pacs-cloud"));
  EXPECT_TRUE(host_.LogContains("Bad parameters for the remote server: No URL was provided"));

  const Json::Value status = api_.GetStatus();
  EXPECT_FALSE(status.isMember("ActiveServer"));
  EXPECT_EQ(Json::Value(true), status["AutomatedRouting"]);
  EXPECT_EQ(Json::Value(false), status["AutomatedDeletion"]);
  EXPECT_EQ(404, api_.GetHostClient().Get("/peers/velkarn-cloud").status);
}

TEST_F(ConfigurationApi, TestConnectionReportsRefusalsAndFailuresWithoutConnecting)
{
  struct Case
  {
    const char* body;
    const char* error;  // nullptr: accepted, then the test itself fails
  };
  const Case cases[] = {
      {R"({"id": "dryx"})", "No URL was provided"},
      {R"({"id": "dryx", "Url": "https://a.dryx.zenbar.cloud/"})", "No API key was provided"},
      {R"({"id": "dryx", "Url": "https://dryx.zenbar.cloud/", "api-key": "DryxKey 1"})",
       "The URL to your instance of Dryx is not well formed"},
      {R"({"id": "dryx", "Url": "https://a.dryx.zenbar.cloud/", "api-key": "DryxKey"})",
       "The API key is not well formed"},
      // The key must never travel to another host than the portal's.
      {R"({"id": "dryx", "Url": "https://attacker.example#.dryx.zenbar.cloud/", "api-key": "DryxKey 1"})",
       "The URL to your instance of Dryx is not well formed"},
      {R"({"id": "dryx", "Url": "https://attacker.example?.dryx.zenbar.cloud", "api-key": "DryxKey 1"})",
       "The URL to your instance of Dryx is not well formed"},
      {R"({"id": "velkarn-cloud", "Url": "https://velkarn.zenbar.cloud/"})", "No username was provided"},
      {R"({"id": "velkarn-cloud", "Url": "https://velkarn.zenbar.cloud/", "username": "a"})",
       "No password was provided"},
      {R"({"id": "velkarn-cloud", "Url": "https://velkarn.zenbar.cloud", "username": "a", "password": "b"})",
       "The URL to your managed Velkarn server is not well formed"},
      // Well formed, but nothing answers at the cloud addresses.
      {R"({"id": "velkarn-cloud", "Url": "https://velkarn.zenbar.cloud/", "username": "a", "password": "b"})",
       nullptr},
      {R"({"id": "dryx", "Url": "https://hospital.dryx.zenbar.cloud/", "api-key": "DryxKey 1"})", nullptr},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.body);
    const TestHarness::HttpTestAnswer answer = api_.Post("test-connection", c.body);
    ASSERT_EQ(200, answer.status) << answer.body;
    const Json::Value result = answer.ToJson();
    EXPECT_EQ(Json::Value(false), result["success"]);
    if (c.error == nullptr)
    {
      EXPECT_FALSE(result.isMember("error")) << answer.body;
    }
    else
    {
      EXPECT_EQ(Json::Value(c.error), result["error"]);
    }
  }

  EXPECT_FALSE(api_.GetStatus().isMember("ActiveServer"));
  EXPECT_EQ(404, api_.GetHostClient().Get("/peers/velkarn-cloud").status);
}

TEST_F(ConfigurationApi, OptionsAreReportedAndSurviveARestart)
{
  struct Step
  {
    const char* body;
    bool routing;
    bool deletion;
    bool recovery;
  };
  const Step steps[] = {
      {R"({"AutomatedRouting": false})", false, false, false},
      {R"({"AutomatedDeletion": true})", false, true, false},
      {R"({})", false, true, false},
      {R"({"AutomatedRouting": true, "AutomatedDeletion": false, "Unknown": 3})", true, false, false},
      {R"({"AutomatedRecovery": true})", true, false, true},
      {R"({"AutomatedRouting": false, "AutomatedDeletion": true})", false, true, true},
  };
  for (const Step& step : steps)
  {
    SCOPED_TRACE(step.body);
    api_.PostOk("options", ParseJson(step.body));
    const Json::Value status = api_.GetStatus();
    EXPECT_EQ(Json::Value(step.routing), status["AutomatedRouting"]);
    EXPECT_EQ(Json::Value(step.deletion), status["AutomatedDeletion"]);
    EXPECT_EQ(Json::Value(step.recovery), status["AutomatedRecovery"]);
  }

  // Refused like the other options: nothing changes.
  EXPECT_EQ(400, api_.Post("options", R"({"AutomatedRouting": true, "AutomatedRecovery": 1})").status);

  host_.Restart();
  const Json::Value status = api_.GetStatus();
  EXPECT_EQ(Json::Value(false), status["AutomatedRouting"]);
  EXPECT_EQ(Json::Value(true), status["AutomatedDeletion"]);
  EXPECT_EQ(Json::Value(true), status["AutomatedRecovery"]);
  EXPECT_FALSE(status.isMember("ActiveServer"));
}

TEST_F(ConfigurationApi, DisconnectRemovesTheActiveServerAndThePeerForGood)
{
  const TestHarness::HttpTestClient local = api_.GetHostClient();
  api_.Connect(ManagedServerRequest());
  ASSERT_EQ(200, local.Get("/peers/velkarn-cloud").status);

  api_.Disconnect();
  EXPECT_FALSE(api_.GetStatus().isMember("ActiveServer"));
  EXPECT_EQ(404, local.Get("/peers/velkarn-cloud").status);
  // Disconnecting again is harmless.
  api_.Disconnect();

  host_.Restart();
  EXPECT_FALSE(api_.GetStatus().isMember("ActiveServer"));
  EXPECT_EQ(404, api_.GetHostClient().Get("/peers/velkarn-cloud").status);
}

TEST_F(ConfigurationApi, ConnectOverwritesAPeerDeclaredByOtherMeansWithAWarning)
{
  const char* const overwriting =
      "Zenbar Cloud plugin: Velkarn peer modality \"velkarn-cloud\" was already defined, overwriting it";
  const TestHarness::HttpTestClient local = api_.GetHostClient();
  ASSERT_EQ(200, local.Put("/peers/velkarn-cloud", R"({"Url": "https://old.example.org"})").status);

  api_.Connect(ManagedServerRequest());
  EXPECT_EQ(1u, CountOccurrences(host_.GetLog(), overwriting));
  const Json::Value peer = GetDeclaredPeer(local, host_, "velkarn-cloud");
  EXPECT_EQ("https://velkarn.zenbar.cloud", peer["Url"].asString());
  EXPECT_EQ(REMOTE_AUTHORIZATION, peer["HttpHeaders"]["Authorization"].asString());

  // Reconnecting removes the plug-in's own declaration first: no new warning.
  api_.Connect(ManagedServerRequest());
  EXPECT_EQ(1u, CountOccurrences(host_.GetLog(), overwriting));
  EXPECT_EQ(200, local.Get("/peers/velkarn-cloud").status);
}

TEST(ConfigurationApiDicomWeb, ThePortalIsDeclaredUnderTheConfiguredDicomWebRoot)
{
  struct Case
  {
    const char* configuredRoot;
    const char* root;
  };
  const Case cases[] = {
      {"/dicom-web/", "/dicom-web"},
      {"web/dicom//", "/web/dicom"},
      {"/deep/path/dicom-web", "/deep/path/dicom-web"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.configuredRoot);
    Json::Value configuration = MakeUnreachableCloudConfiguration();
    configuration["DicomWeb"]["Enable"] = true;
    configuration["DicomWeb"]["Root"] = c.configuredRoot;
    TestHarness::HostProcess host(configuration);
    const ZenbarApiClient api(host);
    const TestHarness::HttpTestClient local = api.GetHostClient();

    api.Connect(ParseJson(R"({"id": "dryx", "Url": "https://hospital.dryx.zenbar.cloud",
                              "api-key": "DryxKey 0123456789"})"));
    const std::string uri = std::string(c.root) + "/servers/dryx";
    const Json::Value server = GetDeclaration(local, host, uri, "dicomweb-servers", "dryx");
    EXPECT_EQ("https://hospital.dryx.zenbar.cloud/api/dicom-web", server["Url"].asString());
    EXPECT_EQ("DryxKey 0123456789", server["HttpHeaders"]["Authorization"].asString());
    EXPECT_FALSE(host.LogContains("Cannot add the modality"));

    api.Disconnect();
    EXPECT_EQ(404, local.Get(uri).status);
    EXPECT_FALSE(host.LogContains("Cannot unregister the modality"));
  }
}
