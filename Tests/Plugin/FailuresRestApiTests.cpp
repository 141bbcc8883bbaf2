#include "Plugin/FailuresRestApi.h"

#include "HostAccess/RestCallbacks.h"
#include "Tests/Plugin/SynchronizationTesting.h"

#include <gtest/gtest.h>

using namespace SynchronizationTesting;
using VelkarnPlugins::Internals::Protect;

TEST(FailuresRestApiTest, ListsTheRecentFailuresNewestFirstOnGetOnly)
{
  FakeHost& host = SetUpPlugin();
  recentFailures_.Clear();

  FakeHost::RestAnswer answer = host.CallHandler(Protect<ServeFailures>, VelkarnPluginHttpMethod_Get,
                                                 "/plugins/zenbar-cloud/api/failures");
  EXPECT_EQ(200, answer.GetHttpStatus());
  EXPECT_EQ("application/json", answer.mimeType);
  EXPECT_EQ(Json::Value(Json::arrayValue), ParseJson(answer.body));

  recentFailures_.Add("first", "1.2.1", "HTTP status 400", 1700000000);
  recentFailures_.Add("second", "1.2.2", "Bad file format", 1700000060);
  answer = host.CallHandler(Protect<ServeFailures>, VelkarnPluginHttpMethod_Get,
                            "/plugins/zenbar-cloud/api/failures");
  const Json::Value failures = ParseJson(answer.body);
  ASSERT_EQ(2u, failures.size());
  EXPECT_EQ("second", failures[0]["ID"].asString());
  EXPECT_EQ("2023-11-14T22:14:20Z", failures[0]["Time"].asString());
  EXPECT_EQ("first", failures[1]["ID"].asString());

  answer = host.CallHandler(Protect<ServeFailures>, VelkarnPluginHttpMethod_Post,
                            "/plugins/zenbar-cloud/api/failures");
  EXPECT_EQ(405, answer.GetHttpStatus());
  EXPECT_EQ("GET", answer.allowedMethods);
  recentFailures_.Clear();
}
