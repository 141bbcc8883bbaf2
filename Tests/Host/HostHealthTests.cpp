// GET /health: what a load balancer or a service manager asks. A storage
// that cannot be written (503) is in the full-disk tests.

#include "Tests/Harness/HostProcess.h"
#include "Tests/Harness/HttpTestClient.h"

#include <gtest/gtest.h>

using namespace TestHarness;

TEST(HostHealth, TellsTheStorageAndThePluginsWithoutCredentials)
{
  Json::Value configuration(Json::objectValue);
  configuration["AuthenticationEnabled"] = true;
  configuration["RegisteredUsers"]["alice"] = "secret";
  configuration["Plugins"].append(GetSamplePluginPath());
  configuration["SampleRefuseStart"] = true;
  HostProcess host(configuration);
  HttpTestClient anonymous(host.GetBaseUrl());

  const HttpTestAnswer health = anonymous.Get("/health");
  ASSERT_EQ(200, health.status) << health.body;
  const Json::Value document = health.ToJson();
  EXPECT_EQ("ok", document["Status"].asString());
  EXPECT_TRUE(document["StorageWritable"].asBool());
  EXPECT_TRUE(document["UptimeSeconds"].isIntegral());
  EXPECT_GE(document["UptimeSeconds"].asInt64(), 0);
  // A plug-in that refused to start shows, without making the host unhealthy.
  ASSERT_EQ(1u, document["Plugins"].size());
  EXPECT_EQ("sample", document["Plugins"][0]["Name"].asString());
  EXPECT_FALSE(document["Plugins"][0]["Active"].asBool());

  // Only that route, and only to read, goes without credentials.
  EXPECT_EQ(401, anonymous.Get("/system").status);
  EXPECT_EQ(401, anonymous.Post("/health", "").status);
  EXPECT_EQ(401, anonymous.Get("/health/more").status);
  HttpTestClient alice(host.GetBaseUrl());
  alice.SetCredentials("alice", "secret");
  EXPECT_EQ(405, alice.Post("/health", "").status);
}
