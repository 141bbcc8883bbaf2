// Destinations that go down or hang: failed batches are counted and left
// untagged, the watch worker goes on, and the administrator's replay and
// clear-pending recover.

#include "Tests/Integration/CloudTestBed.h"
#include "Tests/Integration/HostRestHelpers.h"
#include "Tests/Integration/SilentListener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <string>

using namespace ZenbarIntegration;

namespace
{
const char* const SCAN_COMPLETED =
    "The entire history of changes has been scanned by the synchronization threads";

// Sum of the instance counts of the failed batches that the log reports.
uint64_t CountInstancesOfFailedBatches(const std::string& log)
{
  static const std::regex failed("Error during synchronization of ([0-9]+) DICOM instance\\(s\\)");
  uint64_t count = 0;
  for (std::sregex_iterator it(log.begin(), log.end(), failed); it != std::sregex_iterator(); ++it)
  {
    count += std::stoull((*it)[1].str());
  }
  return count;
}

bool HasSynchronizationTag(const TestHarness::HttpTestClient& client, const std::string& id)
{
  std::string tag;
  return LookupSynchronizationTag(tag, client, id);
}
}  // namespace

TEST(DestinationFailure, FailedBatchesAreCountedLeftUntaggedAndReplayedOnceTheDestinationIsBack)
{
  CloudTestBed bed;
  const ZenbarApiClient& api = bed.GetApi();
  const TestHarness::HttpTestClient local = bed.GetLocalClient();
  api.Connect(bed.MakeManagedServerRequest());

  std::map<std::string, std::string> files;
  for (int i = 0; i < 2; i++)
  {
    const std::string dicom = MakeTestInstance(100);
    files[StoreInstance(local, dicom)] = dicom;
  }
  api.WaitForCounter("InstancesSuccess", 2);

  bed.StopRemote();
  std::set<std::string> missing;
  for (int i = 0; i < 3; i++)
  {
    const std::string dicom = MakeTestInstance(3000);
    const std::string id = StoreInstance(local, dicom);
    files[id] = dicom;
    missing.insert(id);
  }
  api.WaitForCounter("InstancesError", 3);
  // Each failed batch counts all its instances.
  EXPECT_EQ(3u, CountInstancesOfFailedBatches(bed.GetLocal().GetLog()));

  // The worker goes on after a failure.
  const std::string dicom = MakeTestInstance(16);
  const std::string last = StoreInstance(local, dicom);
  files[last] = dicom;
  missing.insert(last);
  api.WaitForCounter("InstancesError", 4);
  EXPECT_EQ(2u, api.GetCounter("InstancesSuccess"));
  for (const auto& file : files)
  {
    EXPECT_EQ(missing.count(file.first) == 0, HasSynchronizationTag(local, file.first)) << file.first;
  }

  // Back again: a replay sends exactly the instances that carry no tag, and
  // skips the others.
  bed.RestartRemote();
  api.Replay();
  api.WaitForCounter("InstancesSuccess", 2 + missing.size());
  ASSERT_TRUE(bed.GetLocal().WaitForLog(SCAN_COMPLETED));
  const Json::Value status = api.WaitForEndedInstances(2 * files.size());
  EXPECT_EQ(2 + missing.size(), status["InstancesSuccess"].asUInt64()) << status.toStyledString();
  EXPECT_EQ(missing.size(), status["InstancesError"].asUInt64());
  EXPECT_EQ(files.size() - missing.size(), status["InstancesSkipped"].asUInt64());

  const TestHarness::HttpTestClient remote = bed.GetRemoteClient();
  EXPECT_EQ(files.size(), ListInstances(remote).size());
  std::set<std::string> tags;
  for (const auto& file : files)
  {
    EXPECT_EQ(file.second, GetInstanceFile(remote, file.first)) << file.first;
    std::string tag;
    EXPECT_TRUE(LookupSynchronizationTag(tag, local, file.first)) << file.first;
    tags.insert(tag);
  }
  EXPECT_EQ(1u, tags.size());
}

TEST(DestinationFailure, ClearPendingDuringAScanEmptiesTheQueueAndTheWatchWorkerGoesOn)
{
  // The destination hangs until the test releases it: the hang never depends
  // on a timeout outlasting the steps below.
  SilentListener silent;
  TestHarness::HostProcess host(MakeConfigurationTowardsSilentServer(silent.GetPort()));
  const ZenbarApiClient api(host);
  const TestHarness::HttpTestClient local = api.GetHostClient();

  // A history of more than one page of changes; with no destination the
  // watch worker drops these instances as they arrive.
  const uint64_t history = 150;
  for (uint64_t i = 0; i < history; i++)
  {
    StoreInstance(local, MakeTestInstance());
  }
  EXPECT_EQ(history, api.WaitForEndedInstances(history)["InstancesDropped"].asUInt64());

  api.Connect(MakeManagedServerDestination());

  // The watch worker takes one large instance and hangs in its upload, so
  // the scan's instances stay queued.
  const size_t connectionsBefore = silent.CountWaitingConnections();
  StoreInstance(local, MakeTestInstance(1200000));
  api.WaitForStatus([](const Json::Value& s) { return s["InFlight"].asUInt64() == 1; },
                    "a batch on the wire");
  ASSERT_TRUE(WaitUntil([&] { return silent.CountWaitingConnections() > connectionsBefore; }, 20000))
      << "the upload never reached the destination";
  api.Replay();
  // The first page is queued; the scan pauses before the next one.
  api.WaitForStatus([](const Json::Value& s) { return s["InstancesPending"].asUInt64() >= 100; },
                    "the first page of the history in the queue");

  // Clearing stops the workers, which abandons the hanging batch: the call
  // answers at once (the upload's timeout is two minutes), the destination
  // still silent.
  const auto clearing = std::chrono::steady_clock::now();
  api.ClearPending();
  EXPECT_LT(std::chrono::steady_clock::now() - clearing, std::chrono::seconds(20));

  // The abandoned batch went back to the queue and was cleared with it:
  // nothing counts as an error, everything queued was dropped.
  const Json::Value cleared =
      api.WaitForStatus([](const Json::Value& s)
                        { return s["InstancesPending"].asUInt64() == 0 && s["InFlight"].asUInt64() == 0; },
                        "an empty queue and nothing on the wire");
  EXPECT_EQ(0u, cleared["InstancesError"].asUInt64());
  EXPECT_EQ(ZenbarApiClient::CountEndedInstances(cleared), cleared["InstancesDropped"].asUInt64());
  const uint64_t droppedWhenCleared = cleared["InstancesDropped"].asUInt64();
  // The 150 dropped before the connect, the hanging instance, and at least
  // the first page of the history.
  EXPECT_GE(droppedWhenCleared, history + 1 + 100);
  // The scan is not restarted: nothing is queued again, nothing is sent.
  EXPECT_TRUE(HoldsDuring(
      [&]
      {
        const Json::Value status = api.GetStatus();
        return status["InstancesPending"].asUInt64() == 0 && status["InstancesError"].asUInt64() == 0 &&
               status["InstancesDropped"].asUInt64() == droppedWhenCleared;
      },
      500));

  // A watch worker runs again: a new instance is taken and fails alone once
  // the destination refuses connections.
  silent.Release();
  StoreInstance(local, MakeTestInstance());
  api.WaitForCounter("InstancesError", 1, 30000);
  EXPECT_EQ(0u, api.GetCounter("InstancesSuccess"));
  EXPECT_EQ(0u, api.GetCounter("InstancesPending"));
}
