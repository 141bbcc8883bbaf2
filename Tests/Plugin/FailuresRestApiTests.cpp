/*
 * Drives the failures REST handlers through the fake host: ServeFailures lists the rows of
 * recentFailures_ and ServeRetryFailures turns rows into replays on pendingInstances_. Both
 * globals are cleared before and after each test because they outlive it and would carry rows or
 * queued instances into the next one. The handlers are wrapped in Protect, and the bad-body loop
 * below accepts either 400 or 500 from that path.
 */
#include "Plugin/FailuresRestApi.h"

#include "HostAccess/RestCallbacks.h"
#include "Plugin/ConfigurationRestApi.h"
#include "Plugin/PendingInstance.h"
#include "Plugin/SynchronizationWorkers.h"
#include "Tests/Plugin/SynchronizationTesting.h"

#include <gtest/gtest.h>

using namespace SynchronizationTesting;
using VelkarnPlugins::Internals::Protect;

namespace
{
const char* const FAILURES = "/plugins/zenbar-cloud/api/failures";
const char* const RETRY = "/plugins/zenbar-cloud/api/failures/retry";

class FailuresRestApiTest : public ::testing::Test
{
protected:
  FakeHost* host_ = nullptr;

  void SetUp() override
  {
    host_ = &SetUpPlugin();
    recentFailures_.Clear();
    pendingInstances_.Clear();
  }

  void TearDown() override
  {
    recentFailures_.Clear();
    pendingInstances_.Clear();
  }

  // Posts the given body to the retry handler with no URI arguments.
  FakeHost::RestAnswer Retry(const std::string& body)
  {
    return host_->CallHandler(Protect<ServeRetryFailures>, VelkarnPluginHttpMethod_Post, RETRY, {}, body);
  }
};
}  // namespace

TEST_F(FailuresRestApiTest, ListsTheFailuresNewestFirstAsJsonOrCsvOnGetOnly)
{
  FakeHost::RestAnswer answer =
      host_->CallHandler(Protect<ServeFailures>, VelkarnPluginHttpMethod_Get, FAILURES);
  EXPECT_EQ(200, answer.GetHttpStatus());
  EXPECT_EQ("application/json", answer.mimeType);
  EXPECT_EQ(Json::Value(Json::arrayValue), ParseJson(answer.body));

  // Rows are added oldest first and listed newest first, each counting one attempt, with Time
  // formatted in UTC from the seconds given.
  recentFailures_.Add("first", "1.2.1", "HTTP status 400", 1700000000);
  recentFailures_.Add("second", "1.2.2", "Bad file format", 1700000060);
  answer = host_->CallHandler(Protect<ServeFailures>, VelkarnPluginHttpMethod_Get, FAILURES);
  const Json::Value failures = ParseJson(answer.body);
  ASSERT_EQ(2u, failures.size());
  EXPECT_EQ("second", failures[0]["ID"].asString());
  EXPECT_EQ("2023-11-14T22:14:20Z", failures[0]["Time"].asString());
  EXPECT_EQ(1u, failures[0]["Attempts"].asUInt64());
  EXPECT_EQ("first", failures[1]["ID"].asString());

  // An Accept header asking for CSV switches the format, and the body must equal FormatCsv byte
  // for byte.
  answer = host_->CallHandler(Protect<ServeFailures>, VelkarnPluginHttpMethod_Get, FAILURES, {}, "", {},
                              {{"accept", "text/csv"}});
  EXPECT_EQ(200, answer.GetHttpStatus());
  EXPECT_EQ("text/csv; charset=utf-8", answer.mimeType);
  EXPECT_EQ(recentFailures_.FormatCsv(), answer.body);

  // A wrong method gets 405 and names the one allowed.
  answer = host_->CallHandler(Protect<ServeFailures>, VelkarnPluginHttpMethod_Post, FAILURES);
  EXPECT_EQ(405, answer.GetHttpStatus());
  EXPECT_EQ("GET", answer.allowedMethods);
}

TEST_F(FailuresRestApiTest, RetryQueuesOneRowOrAllAsReplays)
{
  recentFailures_.Add("first", "1.2.1", "HTTP status 413", 1700000000);
  recentFailures_.Add("second", "1.2.2", "HTTP status 413", 1700000060);

  // Without a destination nothing is queued: it would only be dropped.
  FakeHost::RestAnswer answer = Retry("{\"All\": true}");
  EXPECT_EQ(200, answer.GetHttpStatus());
  EXPECT_EQ(0u, ParseJson(answer.body)["Queued"].asUInt64());
  EXPECT_EQ("No destination is connected", ParseJson(answer.body)["Message"].asString());
  EXPECT_EQ(0u, pendingInstances_.GetSize());

  // Once connected, an ID queues one replay and All queues every row, so "first" is queued twice
  // in all.
  Connect(MakeDicomWebServer());
  answer = Retry("{\"ID\": \"first\"}");
  EXPECT_EQ(200, answer.GetHttpStatus());
  EXPECT_EQ(1u, ParseJson(answer.body)["Queued"].asUInt64());
  answer = Retry("{\"All\": true}");
  EXPECT_EQ(2u, ParseJson(answer.body)["Queued"].asUInt64());

  // The ID retry comes out first, then All's rows oldest first, which is the reverse of the
  // listing order.
  const std::vector<std::pair<std::string, bool>> expected = {
      {"first", true}, {"second", true}, {"first", true}};
  for (const auto& e : expected)
  {
    // Dequeue takes a wait limit and can return null when nothing arrives, which the assertion
    // catches.
    std::unique_ptr<Velkarn::IDynamicObject> taken(pendingInstances_.Dequeue(1000));
    ASSERT_NE(nullptr, taken);
    const PendingInstance& instance = dynamic_cast<const PendingInstance&>(*taken);
    EXPECT_EQ(e.first, instance.GetInstanceId());
    EXPECT_EQ(e.second, instance.IsReplay()) << "sent even with routing off";
  }
  EXPECT_EQ(2u, recentFailures_.GetSize()) << "rows stay until delivered";

  // Refused before anything is queued: an unknown ID, All false, neither or both of ID and All, a
  // non-string ID, a non-object and text that is not JSON.
  for (const char* bad : {"{\"ID\": \"unknown\"}", "{\"All\": false}", "{}",
                          "{\"ID\": \"first\", \"All\": true}", "{\"ID\": 5}", "[]", "not json"})
  {
    const int status = Retry(bad).GetHttpStatus();
    EXPECT_TRUE(status == 400 || status == 500) << bad << ": " << status;
  }
  EXPECT_EQ(0u, pendingInstances_.GetSize());

  answer = host_->CallHandler(Protect<ServeRetryFailures>, VelkarnPluginHttpMethod_Get, RETRY);
  EXPECT_EQ(405, answer.GetHttpStatus());
  EXPECT_EQ("POST", answer.allowedMethods);
}
