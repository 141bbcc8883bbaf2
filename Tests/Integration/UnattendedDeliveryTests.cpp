// Unattended delivery between two real hosts over TLS, with the option
// AutomatedRecovery on: an outage of the managed server is waited out, a
// crash of the local host is resumed after its restart, and a restart keeps
// the synchronization UUID so that a plain replay re-sends nothing.

#include "Tests/Integration/CloudTestBed.h"
#include "Tests/Integration/HostRestHelpers.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

using namespace ZenbarIntegration;

namespace
{
const char* const STARTING_A_BATCH = "Zenbar Cloud plugin: Starting the synchronization of ";
const char* const HELD_FOR_A_RETRY = "DICOM instance(s) will be sent again in";

Json::Value RecoveryOn()
{
  Json::Value options(Json::objectValue);
  options["AutomatedRecovery"] = true;
  return options;
}

// Stores "count" new instances in the local host; returns identifier -> file.
std::map<std::string, std::string> StoreInstances(const TestHarness::HttpTestClient& local, size_t count)
{
  std::map<std::string, std::string> stored;
  for (size_t i = 0; i < count; i++)
  {
    const std::string dicom = MakeTestInstance(2000 + i);
    stored[StoreInstance(local, dicom)] = dicom;
  }
  return stored;
}

// Every instance is on the remote host byte for byte and tagged locally with
// one and the same synchronization UUID, which is returned.
std::string ExpectDeliveredAndTagged(CloudTestBed& bed, const std::map<std::string, std::string>& stored)
{
  const TestHarness::HttpTestClient local = bed.GetLocalClient();
  const TestHarness::HttpTestClient remote = bed.GetRemoteClient();

  std::set<std::string> tags;
  for (const auto& instance : stored)
  {
    EXPECT_EQ(instance.second, GetInstanceFile(remote, instance.first)) << instance.first;
    std::string tag;
    EXPECT_TRUE(LookupSynchronizationTag(tag, local, instance.first)) << instance.first;
    tags.insert(tag);
  }
  EXPECT_EQ(1u, tags.size());
  return tags.empty() ? std::string() : *tags.begin();
}

void Merge(std::map<std::string, std::string>& target, const std::map<std::string, std::string>& more)
{
  target.insert(more.begin(), more.end());
}
}  // namespace

TEST(UnattendedDelivery, DestinationDownThroughRepeatedRetriesLosesNothingAndCountsNoError)
{
  CloudTestBed bed;
  const ZenbarApiClient& api = bed.GetApi();
  api.SetOptions(RecoveryOn());
  api.Connect(bed.MakeManagedServerRequest());
  const TestHarness::HttpTestClient local = bed.GetLocalClient();

  std::map<std::string, std::string> stored = StoreInstances(local, 3);
  api.WaitForCounter("InstancesSuccess", 3);

  // The managed server's process stops; instances keep arriving.
  bed.StopRemote();
  Merge(stored, StoreInstances(local, 20));

  // The held batch is tried again and again in vain, with a growing back-off
  // (the first hold and four retries that fail: about 8 to 15 s of outage).
  // Whatever the outage's length, nothing is dropped or counted as an error.
  const size_t holds = 5;
  ASSERT_TRUE(
      WaitUntil([&] { return CountOccurrences(bed.GetLocal().GetLog(), HELD_FOR_A_RETRY) >= holds; }, 60000))
      << "the batch was not held back " << holds << " times: " << bed.GetLocal().GetLog();
  Json::Value status = api.GetStatus();
  EXPECT_EQ(0u, status["InstancesError"].asUInt64()) << status.toStyledString();
  EXPECT_EQ(3u, status["InstancesSuccess"].asUInt64());
  EXPECT_EQ(0u, status["InstancesDropped"].asUInt64());
  EXPECT_EQ(20u, status["InstancesRetrying"].asUInt64() + status["InstancesPending"].asUInt64());

  // Back on the same storage: everything arrives without a replay (the
  // back-off may have grown to 16 s by now).
  bed.RestartRemote();
  status = api.WaitForEndedInstances(23, 120000);
  EXPECT_EQ(23u, status["InstancesSuccess"].asUInt64()) << status.toStyledString();
  ExpectDeliveredAndTagged(bed, stored);
  EXPECT_EQ(Json::Value(Json::arrayValue), GetJson(local, "/plugins/zenbar-cloud/api/failures"));
}

TEST(UnattendedDelivery, HostKilledWithPendingInstancesDeliversThemAfterItsRestart)
{
  CloudTestBed bed;
  const ZenbarApiClient& api = bed.GetApi();
  api.SetOptions(RecoveryOn());
  api.Connect(bed.MakeManagedServerRequest());

  std::map<std::string, std::string> stored = StoreInstances(bed.GetLocalClient(), 2);
  api.WaitForCounter("InstancesSuccess", 2);

  // Pending when the host dies: the destination is down, so they wait.
  bed.StopRemote();
  Merge(stored, StoreInstances(bed.GetLocalClient(), 5));
  api.WaitForStatus([](const Json::Value& s) { return s["InstancesRetrying"].asUInt64() > 0; },
                    "a batch held back for a retry");
  bed.GetLocal().Kill();

  bed.RestartRemote();
  bed.RestartLocal();
  ASSERT_TRUE(bed.GetLocal().WaitForLog("Zenbar Cloud plugin: Resuming the synchronization of", 20000));

  // The five are sent; the two sent before the crash are skipped by their tag.
  api.WaitForCounter("InstancesSuccess", 5, 60000);
  EXPECT_EQ(0u, api.GetCounter("InstancesError"));
  ExpectDeliveredAndTagged(bed, stored);
}

TEST(UnattendedDelivery, RestartFollowedByAPlainReplaySendsNothingAlreadySent)
{
  // With the option off: keeping the UUID across a restart is a mend of its
  // own.
  CloudTestBed bed;
  const ZenbarApiClient& api = bed.GetApi();
  api.Connect(bed.MakeManagedServerRequest());

  const std::map<std::string, std::string> stored = StoreInstances(bed.GetLocalClient(), 4);
  api.WaitForCounter("InstancesSuccess", 4);
  const std::string uuid = ExpectDeliveredAndTagged(bed, stored);

  bed.RestartLocal();
  const size_t batchesBefore = CountOccurrences(bed.GetLocal().GetLog(), STARTING_A_BATCH);

  api.Replay();
  ASSERT_TRUE(bed.GetLocal().WaitForLog(
      "The entire history of changes has been scanned by the synchronization threads", 20000));

  // Every replayed instance carried the current tag: nothing travelled.
  const Json::Value status = api.WaitForEndedInstances(stored.size());
  EXPECT_EQ(stored.size(), status["InstancesSkipped"].asUInt64()) << status.toStyledString();
  EXPECT_EQ(0u, status["BatchesEnded"].asUInt64());
  EXPECT_EQ(batchesBefore, CountOccurrences(bed.GetLocal().GetLog(), STARTING_A_BATCH));
  EXPECT_EQ(uuid, ExpectDeliveredAndTagged(bed, stored));
}
