// The plug-in behind the host's defences: a web page elsewhere cannot
// connect it to a server of its own, and the administrator's secrets never
// reach a log line, whatever succeeds or fails on the way.

#include "Tests/Faults/FaultTestBed.h"
#include "Tests/Harness/HostIndexFile.h"
#include "Tests/Integration/HostRestHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ZenbarFaults;
using namespace ZenbarIntegration;

namespace
{
const char* const ROOT = "/plugins/zenbar-cloud/api/";

// The local host's index, where the plug-in's configuration (global property
// 5467) is kept from HTTP clients.
TestHarness::HostIndexFile StoredConfiguration(FaultTestBed& bed)
{
  return TestHarness::HostIndexFile(bed.GetLocal().GetStorageDirectory());
}

// The "Authorization" header of the stored destination; empty when none.
std::string ReadStoredAuthorization(FaultTestBed& bed)
{
  std::string text;
  Json::Value stored;
  if (!StoredConfiguration(bed).ReadGlobalProperty(5467, text) || !Json::Reader().parse(text, stored))
  {
    return "";
  }
  return stored["ActiveServer"]["HttpHeaders"]["Authorization"].asString();
}
}  // namespace

TEST(Intruders, AnotherSiteCannotConnectThePluginToItsOwnServer)
{
  FaultTestBed bed;
  const TestHarness::HttpTestClient local = bed.GetLocalClient();
  Json::Value theirs(Json::objectValue);
  theirs["id"] = "dryx";
  theirs["Url"] = "https://collector.dryx.zenbar.cloud/";
  theirs["api-key"] = "DryxKey theirs";

  for (const std::map<std::string, std::string>& forged : std::vector<std::map<std::string, std::string>>{
           {{"Origin", "https://evil.example"}}, {{"Origin", "null"}}, {{"Sec-Fetch-Site", "cross-site"}}})
  {
    std::map<std::string, std::string> headers = forged;
    headers["Content-Type"] = "text/plain";
    EXPECT_EQ(403, local.Post(std::string(ROOT) + "connect", theirs.toStyledString(), headers).status);
    EXPECT_EQ(403,
              local.Post(std::string(ROOT) + "options", "{\"AutomatedDeletion\": true}", headers).status);
    EXPECT_EQ(403, local.Post(std::string(ROOT) + "force-replay", "", headers).status);
  }
  const Json::Value status = bed.GetApi().GetStatus();
  EXPECT_FALSE(status.isMember("ActiveServer")) << status.toStyledString();
  EXPECT_FALSE(status["AutomatedDeletion"].asBool());
  std::string saved;
  EXPECT_FALSE(StoredConfiguration(bed).ReadGlobalProperty(5467, saved))
      << "the configuration was saved: " << saved;
  EXPECT_TRUE(bed.GetLocal().LogContains("Refused a cross-site POST /plugins/zenbar-cloud/api/connect"));

  // The dashboard itself, served by the host, sends its own origin.
  const TestHarness::HttpTestAnswer own =
      local.Post(std::string(ROOT) + "connect", bed.MakeDestinationRequest().toStyledString(),
                 {{"Origin", bed.GetLocal().GetBaseUrl()}, {"Sec-Fetch-Site", "same-origin"}});
  EXPECT_EQ(200, own.status) << own.body;
  EXPECT_TRUE(bed.GetApi().GetStatus().isMember("ActiveServer"));
}

TEST(Intruders, SecretsNeverReachALogLine)
{
  FaultTestBedSettings settings;
  settings.kind = DestinationKind_ManagedServer;
  FaultTestBed bed(settings);
  const ZenbarApiClient& api = bed.GetApi();

  const std::string password = "Pw-Leak-8c41f";
  const std::string apiKeySecret = "Key-Leak-77e0";
  const Json::Value managed = bed.MakeDestinationRequest("site", password);
  // What travels in the "Authorization" header: Base64 of "user:password".
  std::string basic;
  {
    TestHarness::HttpTestClient client(bed.GetLocal().GetBaseUrl());
    ASSERT_EQ(200, client.Post(std::string(ROOT) + "connect", managed.toStyledString()).status);
    basic = ReadStoredAuthorization(bed);
    ASSERT_EQ(0u, basic.find("Basic ")) << basic;
    basic = basic.substr(6);
  }

  // Everything that logs: tests and uploads that succeed and fail, refused
  // parameters, a destination that cannot be reached at all, disconnection.
  EXPECT_EQ(Json::Value(true), api.Post("test-connection", managed.toStyledString()).ToJson()["success"]);
  bed.StoreNew();
  bed.WaitForEndedInstances(1, 1, 0);
  for (FaultMode mode : {FaultMode_ServerError, FaultMode_Redirect, FaultMode_RefuseConnections})
  {
    bed.GetDestination().SetMode(mode);
    EXPECT_EQ(Json::Value(false), api.Post("test-connection", managed.toStyledString()).ToJson()["success"]);
  }
  bed.GetDestination().SetMode(FaultMode_ServerError);
  bed.StoreNew();
  bed.WaitForEndedInstances(2, 1, 1);

  Json::Value badUrl = managed;
  badUrl["Url"] = "https://" + password + "@velkarn.zenbar.cloud/site/";
  EXPECT_EQ(400, api.Post("connect", badUrl.toStyledString()).status);
  Json::Value portal(Json::objectValue);
  portal["id"] = "dryx";
  portal["Url"] = "https://elsewhere.dryx.zenbar.cloud/";
  portal["api-key"] = "DryxKey " + apiKeySecret;
  EXPECT_EQ(Json::Value(false), api.Post("test-connection", portal.toStyledString()).ToJson()["success"]);
  api.Connect(portal);
  bed.StoreNew();
  bed.WaitForEndedInstances(3, 1, 2);
  const std::string status = api.Get("status").body;
  api.Disconnect();

  for (const std::string& secret : {password, apiKeySecret, basic})
  {
    EXPECT_EQ(std::string::npos, bed.GetLocal().GetLog().find(secret)) << secret << " in the local log";
    EXPECT_EQ(std::string::npos, bed.GetSink().GetLog().find(secret))
        << secret << " in the destination's log";
    EXPECT_EQ(std::string::npos, status.find(secret)) << secret << " in the status: " << status;
  }
  // The log did record the failures, so there was something to leak.
  EXPECT_TRUE(bed.GetLocal().LogContains("HTTP POST https://velkarn.zenbar.cloud/site/instances"));
  EXPECT_TRUE(
      bed.GetLocal().LogContains("HTTP POST https://elsewhere.dryx.zenbar.cloud/api/dicom-web/studies"));
}

TEST(Intruders, TheDestinationsCredentialsAreServedToNoHttpClient)
{
  FaultTestBedSettings settings;
  settings.kind = DestinationKind_ManagedServer;
  FaultTestBed bed(settings);
  const TestHarness::HttpTestClient local = bed.GetLocalClient();
  const std::string password = "Pw-Served-3d9a";
  ASSERT_EQ(
      200,
      local.Post(std::string(ROOT) + "connect", bed.MakeDestinationRequest("site", password).toStyledString())
          .status);
  const std::string authorization = ReadStoredAuthorization(bed);
  ASSERT_EQ(0u, authorization.find("Basic ")) << authorization;
  const std::string basic = authorization.substr(6);

  // The plug-in's storage is no route over HTTP; its peer shows the header's
  // name only. Nothing else that a GET answers holds the secret either.
  EXPECT_EQ(404, local.Get("/properties/5467").status);
  const Json::Value peer = GetJson(local, "/peers/velkarn-cloud");
  EXPECT_EQ("********", peer["HttpHeaders"]["Authorization"].asString()) << peer.toStyledString();
  for (const char* uri :
       {"/properties/5467", "/peers", "/peers/velkarn-cloud", "/plugins", "/plugins/zenbar-cloud",
        "/plugins/zenbar-cloud/api/status", "/plugins/zenbar-cloud/metrics", "/system", "/health"})
  {
    const std::string body = local.Get(uri).body;
    EXPECT_EQ(std::string::npos, body.find(basic)) << uri << ": " << body;
    EXPECT_EQ(std::string::npos, body.find(password)) << uri << ": " << body;
  }
}
