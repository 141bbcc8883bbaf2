// The failure list as an administrator uses it: one row per instance that
// could not be synchronised, kept across a restart of the host, removed once
// the instance is delivered (after a retry from the list) or deleted, and
// exported as CSV.

#include "Tests/Integration/CloudTestBed.h"
#include "Tests/Integration/HostRestHelpers.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace ZenbarIntegration;

namespace
{
std::set<std::string> ListedIds(const ZenbarApiClient& api)
{
  const TestHarness::HttpTestAnswer answer = api.Get("failures");
  EXPECT_EQ(200, answer.status) << answer.body;
  std::set<std::string> ids;
  for (const Json::Value& row : answer.ToJson())
  {
    ids.insert(row["ID"].asString());
  }
  return ids;
}
}  // namespace

TEST(FailureList, KeptAcrossARestartAndEmptiedByDeliveryOrDeletion)
{
  CloudTestBed bed;
  const ZenbarApiClient& api = bed.GetApi();
  TestHarness::HttpTestClient local = bed.GetLocalClient();
  api.Connect(bed.MakeManagedServerRequest());

  // The destination is down: both instances fail.
  bed.StopRemote();
  const std::string retried = StoreInstance(local, MakeTestInstance(100));
  const std::string deleted = StoreInstance(local, MakeTestInstance(200));
  api.WaitForCounter("InstancesError", 2);
  EXPECT_EQ((std::set<std::string>{retried, deleted}), ListedIds(api));

  // The list survives a restart of the host.
  bed.RestartLocal();
  local = bed.GetLocalClient();  // maybe on another port
  const TestHarness::HttpTestAnswer rows = api.Get("failures");
  ASSERT_EQ(200, rows.status);
  ASSERT_EQ(2u, rows.ToJson().size()) << rows.body;
  EXPECT_EQ(1u, rows.ToJson()[0]["Attempts"].asUInt64());
  EXPECT_EQ(2u, api.GetStatus()["InstancesRefused"].asUInt64());

  // Exported for a spreadsheet.
  const TestHarness::HttpTestAnswer csv =
      local.Get("/plugins/zenbar-cloud/api/failures", {{"Accept", "text/csv"}});
  ASSERT_EQ(200, csv.status);
  EXPECT_EQ(0u, csv.body.find("ID,SOPInstanceUID,Reason,Time,Attempts\r\n")) << csv.body;
  EXPECT_NE(std::string::npos, csv.body.find("\"" + retried + "\"")) << csv.body;

  // A deleted instance leaves the list.
  ASSERT_EQ(200, local.Delete("/instances/" + deleted).status);
  ASSERT_TRUE(WaitUntil([&] { return ListedIds(api) == std::set<std::string>{retried}; }, 20000));

  // Retried once the destination is back: delivered, the row goes.
  bed.RestartRemote();
  const TestHarness::HttpTestAnswer retry = api.Post("failures/retry", "{\"All\": true}");
  ASSERT_EQ(200, retry.status) << retry.body;
  EXPECT_EQ(1u, retry.ToJson()["Queued"].asUInt64());
  api.WaitForCounter("InstancesSuccess", 1);
  EXPECT_TRUE(ListedIds(api).empty());
  EXPECT_EQ(0u, api.GetStatus()["InstancesRefused"].asUInt64());
  std::string tag;
  EXPECT_TRUE(LookupSynchronizationTag(tag, local, retried));

  // And stays empty after another restart.
  bed.RestartLocal();
  EXPECT_TRUE(ListedIds(api).empty());
}
