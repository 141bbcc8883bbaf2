// The "dicomweb" destination kind end to end: a real host with the plug-in
// sends to a scripted STOW-RS store over HTTP on loopback, which refuses one
// instance with a reason and takes no batch above two instances (413), or
// answers the first batch only once the next one has arrived.

#include "Tests/Harness/DicomGenerator.h"
#include "Tests/Harness/StowTestDestination.h"
#include "Tests/Integration/HostRestHelpers.h"
#include "Tests/Integration/ZenbarApiClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace ZenbarIntegration;

namespace
{
// A host with the plug-in and routing off, so that the instances stored in it
// wait for one replay, which sends them in as few batches as they fill.
struct HostWaitingForAReplay
{
  explicit HostWaitingForAReplay(bool automatedRecovery)
      : host(MakeConfiguration()), api(host), local(host.GetBaseUrl())
  {
    Json::Value options(Json::objectValue);
    options["AutomatedRouting"] = false;
    options["AutomatedRecovery"] = automatedRecovery;
    api.SetOptions(options);
  }

  static Json::Value MakeConfiguration()
  {
    Json::Value configuration(Json::objectValue);
    configuration["Plugins"].append(TestHarness::GetZenbarPluginPath());
    return configuration;
  }

  TestHarness::HostProcess host;
  const ZenbarApiClient api;
  const TestHarness::HttpTestClient local;
};
}  // namespace

TEST(GenericStowEndToEnd, ARefusedInstanceIsListedWithItsReasonAndATooLargeBatchArrivesSplit)
{
  std::mutex mutex;
  std::string refusedUid;  // the SOP Instance UID the store refuses (out of resources)
  TestHarness::StowTestDestination store(
      [&](const std::vector<std::string>& uids)
      {
        TestHarness::StowTestDestination::Answer answer;
        if (uids.size() > 2)
        {
          answer.status = 413;
          answer.body.clear();
          return answer;
        }
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> referenced;
        std::vector<TestHarness::StowTestDestination::Failure> failed;
        for (const std::string& uid : uids)
        {
          if (uid == refusedUid)
          {
            failed.emplace_back(uid, 0xA700);
          }
          else
          {
            referenced.push_back(uid);
          }
        }
        answer.status = failed.empty() ? 200 : 202;
        answer.body = TestHarness::StowTestDestination::MakeJsonAnswer(referenced, failed);
        return answer;
      });

  // With recovery on, refusals are told apart instance by instance (without
  // it, one refusal fails the batch).
  const HostWaitingForAReplay sending(true);
  const ZenbarApiClient& api = sending.api;
  const TestHarness::HttpTestClient& local = sending.local;
  std::map<std::string, std::string> uidById;  // instance -> SOP Instance UID
  for (int i = 0; i < 4; i++)
  {
    TestHarness::DicomInstanceSpec spec;
    spec.sopInstanceUid = "1.2.826.0.1.3680043.10.1025." + std::to_string(i + 1);
    spec.instanceNumber = i + 1;
    uidById[StoreInstance(local, TestHarness::MakeDicomInstance(spec))] = spec.sopInstanceUid;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    refusedUid = "1.2.826.0.1.3680043.10.1025.3";
  }

  Json::Value destination(Json::objectValue);
  destination["id"] = "dicomweb";
  destination["Url"] = store.GetRoot() + "/";
  destination["authentication"] = "none";
  api.Connect(destination);
  api.Replay();
  // The four were dropped when they arrived (routing off), then sent by the replay.
  const Json::Value status = api.WaitForEndedInstances(8);
  EXPECT_EQ(3u, status["InstancesSuccess"].asUInt64()) << status;
  EXPECT_EQ(1u, status["InstancesError"].asUInt64()) << status;

  // Four in one request (413), then two halves of two.
  const std::vector<std::vector<std::string>> requests = store.GetRequests();
  ASSERT_EQ(3u, requests.size());
  EXPECT_EQ(4u, requests[0].size());
  EXPECT_EQ(2u, requests[1].size());
  EXPECT_EQ(2u, requests[2].size());

  const Json::Value failures = api.Get("failures").ToJson();
  ASSERT_EQ(1u, failures.size()) << failures;
  EXPECT_EQ(refusedUid, failures[0]["SOPInstanceUID"].asString());
  EXPECT_NE(std::string::npos, failures[0]["Reason"].asString().find("the destination is out of resources"))
      << failures;

  // The refused instance stays untagged, the others are tagged.
  for (const auto& instance : uidById)
  {
    std::string tag;
    EXPECT_EQ(instance.second != refusedUid, LookupSynchronizationTag(tag, local, instance.first))
        << instance.second;
  }
}

// The next batch does not wait for the answer to the one before it: a store
// that answers the first batch only once a second request has arrived gets
// it, and every instance is then counted and tagged.
TEST(GenericStowEndToEnd, TheNextBatchTravelsWhileTheFirstAwaitsItsAnswer)
{
  const std::string firstUid = "1.2.826.0.1.3680043.10.1025.101";
  std::mutex mutex;
  std::condition_variable arrived;
  size_t requests = 0;
  bool secondArrivedDuringFirst = false;
  TestHarness::StowTestDestination store(
      [&](const std::vector<std::string>& uids)
      {
        std::unique_lock<std::mutex> lock(mutex);
        requests++;
        arrived.notify_all();
        if (std::find(uids.begin(), uids.end(), firstUid) != uids.end())
        {
          secondArrivedDuringFirst =
              arrived.wait_for(lock, std::chrono::seconds(20), [&] { return requests >= 2; });
        }
        return TestHarness::StowTestDestination::AcceptAll(uids);
      });

  // Twelve instances of 1 MiB, replayed: two full batches and the rest.
  const HostWaitingForAReplay sending(false);
  const ZenbarApiClient& api = sending.api;
  const TestHarness::HttpTestClient& local = sending.local;
  std::vector<std::string> ids;
  for (int i = 0; i < 12; i++)
  {
    TestHarness::DicomInstanceSpec spec;
    spec.sopInstanceUid = "1.2.826.0.1.3680043.10.1025." + std::to_string(101 + i);
    spec.instanceNumber = i + 1;
    spec.pixelDataSize = 1024 * 1024;
    spec.seed = static_cast<unsigned>(i);
    ids.push_back(StoreInstance(local, TestHarness::MakeDicomInstance(spec)));
  }

  Json::Value destination(Json::objectValue);
  destination["id"] = "dicomweb";
  destination["Url"] = store.GetRoot();
  destination["authentication"] = "none";
  api.Connect(destination);
  api.Replay();
  const Json::Value status = api.WaitForEndedInstances(24);
  EXPECT_EQ(12u, status["InstancesSuccess"].asUInt64()) << status;
  EXPECT_EQ(0u, status["InstancesError"].asUInt64()) << status;

  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(secondArrivedDuringFirst);
    EXPECT_LE(3u, requests);
  }
  for (const std::string& id : ids)
  {
    std::string tag;
    EXPECT_TRUE(LookupSynchronizationTag(tag, local, id)) << id;
  }
}
