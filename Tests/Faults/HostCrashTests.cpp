// The local host dies (SIGKILL) while a batch is on its way and is started
// again: what was in flight is not marked as sent, the storage and the
// plug-in's configuration survive, the worker runs again, and a replay
// delivers everything.

#include "Tests/Faults/FaultTestBed.h"
#include "Tests/Integration/HostRestHelpers.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace ZenbarFaults;
using namespace ZenbarIntegration;

TEST(HostCrash, KilledDuringAnUploadAndRestartedLosesNothing)
{
  FaultTestBedSettings settings;
  settings.kind = DestinationKind_ManagedServer;
  // Long enough for the kill to land while the upload waits for its answer.
  settings.httpTimeoutSeconds = 30;
  settings.slowDelayMilliseconds = 3000;
  FaultTestBed bed(settings);
  const ZenbarApiClient& api = bed.GetApi();
  api.Connect(bed.MakeDestinationRequest());

  bed.StoreNew();
  bed.StoreNew();
  bed.WaitForEndedInstances(2, 2, 0);

  // The destination takes its time; the host dies while it waits.
  bed.GetDestination().SetMode(FaultMode_Slow);
  const size_t requestsBefore = bed.GetDestination().GetStartedRequests();
  for (int i = 0; i < 3; i++)
  {
    bed.StoreNew(5000);
  }
  ASSERT_TRUE(WaitUntil([&] { return bed.GetDestination().GetStartedRequests() > requestsBefore; }, 10000));
  bed.GetLocal().Kill();

  // The destination acknowledges into the void: it stores what it was sent.
  bed.GetDestination().SetMode(FaultMode_Healthy);
  bed.GetLocal().Restart();
  EXPECT_EQ(bed.GetStoredFiles().size(), ListInstances(bed.GetLocalClient()).size());
  EXPECT_EQ(2u, bed.ExpectOnlyAcknowledgedInstancesMarked().size());

  // The configuration survived: the plug-in is connected and sends again.
  const Json::Value status = api.GetStatus();
  ASSERT_TRUE(status.isMember("ActiveServer")) << status.toStyledString();
  EXPECT_EQ(0u, status["InstancesSuccess"].asUInt64());
  bed.StoreNew();
  bed.WaitForEndedInstances(1, 1, 0);

  // The restart kept the synchronization UUID: the replay sends the three
  // that were in flight, and skips the three already tagged.
  api.Replay();
  ASSERT_TRUE(bed.GetLocal().WaitForLog(
      "The entire history of changes has been scanned by the synchronization threads", 20000));
  bed.WaitForEndedInstances(1 + bed.GetStoredFiles().size(), bed.GetStoredFiles().size() - 2, 0);
  bed.ExpectEverythingDelivered(false);
  std::cout << "Crash: SIGKILL during an upload, restart, " << bed.GetStoredFiles().size()
            << " instances checked, " << bed.GetDestination().GetReceivedRequests().size()
            << " requests received by the destination" << std::endl;
}
