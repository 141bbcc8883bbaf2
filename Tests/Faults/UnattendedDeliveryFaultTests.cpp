// Unattended delivery under faults: a STOW-RS destination that refuses one
// instance of a batch, and administrators who must never wait for a whole
// batch of thousands of small instances.

#include "Tests/Faults/FaultTestBed.h"
#include "Tests/Faults/RefusingStowDestination.h"
#include "Tests/Harness/DicomGenerator.h"
#include "Tests/Integration/HostRestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

using namespace ZenbarFaults;
using namespace ZenbarIntegration;

namespace
{
// The name is used both for the shared certificate and as the HttpConnectTo key, so TLS checks
// pass while the traffic goes to loopback.
const char* const PORTAL_HOST = "hospital.dryx.zenbar.cloud";

// Builds the body for the plug-in's options route, with routing and recovery switched as given.
Json::Value Options(bool routing, bool recovery)
{
  Json::Value options(Json::objectValue);
  options["AutomatedRouting"] = routing;
  options["AutomatedRecovery"] = recovery;
  return options;
}

// Gives the elapsed steady-clock time in whole milliseconds.
int64_t MillisecondsSince(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
      .count();
}
}  // namespace

TEST(UnattendedDeliveryFaults, RefusedInstanceIsRememberedAndTheRestOfItsBatchArrives)
{
  struct Case
  {
    bool recovery;
    uint64_t success;
    uint64_t errors;
  };
  // Without the option the batch fails as one unit, as it always did.
  const Case cases[] = {{true, 3, 1}, {false, 0, 4}};

  // Each case runs on its own sink, destination and local host. The expected counts are three
  // successes and one error with recovery on, and zero successes and four errors with recovery
  // off.
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.recovery ? "AutomatedRecovery on" : "AutomatedRecovery off");

    std::vector<std::string> uids;
    std::vector<std::string> files;
    // One study and one series for all four instances, so they can travel together.
    const std::string study = TestHarness::MakeUid();
    const std::string series = TestHarness::MakeUid();
    for (int i = 0; i < 4; i++)
    {
      TestHarness::DicomInstanceSpec spec;
      spec.studyInstanceUid = study;
      spec.seriesInstanceUid = series;
      spec.sopInstanceUid = TestHarness::MakeUid();
      spec.instanceNumber = i + 1;
      spec.pixelDataSize = 1000;
      uids.push_back(spec.sopInstanceUid);
      files.push_back(TestHarness::MakeDicomInstance(spec));
    }

    const TestHarness::TestCertificates& certificates = TestHarness::GetSharedTestCertificates(PORTAL_HOST);
    TestHarness::HostProcess sink(Json::Value(Json::objectValue));
    // The third instance, uids[2], is the one refused.
    RefusingStowDestination destination(certificates.serverCertificate, certificates.serverKey,
                                        sink.GetPort(), uids[2]);

    Json::Value configuration(Json::objectValue);
    configuration["Plugins"].append(TestHarness::GetZenbarPluginPath());
    configuration["HttpsCACertificates"] = certificates.caCertificate;
    // The plug-in connects to the portal host on 443, and the host sends that connection to the
    // refusing destination's loopback port.
    configuration["HttpConnectTo"][std::string(PORTAL_HOST) + ":443"] =
        "127.0.0.1:" + std::to_string(destination.GetPort());
    TestHarness::HostProcess local(configuration);
    const ZenbarApiClient api(local);
    const TestHarness::HttpTestClient localClient(local.GetBaseUrl());

    // Routing off, then a replay: the four travel in one batch.
    api.SetOptions(Options(false, c.recovery));
    Json::Value portal(Json::objectValue);
    portal["id"] = "dryx";
    portal["Url"] = std::string("https://") + PORTAL_HOST + "/";
    portal["api-key"] = "DryxKey 5f0e-portal-key";
    api.Connect(portal);

    std::vector<std::string> ids;
    for (const std::string& file : files)
    {
      ids.push_back(StoreInstance(localClient, file));
    }
    // The four notifications, dropped with routing off, must all be gone
    // before the replay queues the four again: one arriving between them
    // would close the batch early.
    EXPECT_EQ(4u, api.WaitForEndedInstances(4)["InstancesDropped"].asUInt64());
    api.Replay();
    // Eight instances end in total: the four dropped ones and the four sent by the replay.
    const Json::Value status = api.WaitForEndedInstances(8);
    EXPECT_EQ(c.success, status["InstancesSuccess"].asUInt64()) << status.toStyledString();
    EXPECT_EQ(c.errors, status["InstancesError"].asUInt64());
    // The destination got a single request of four parts, so the failure came from inside one
    // batch.
    EXPECT_EQ((std::vector<size_t>{4}), destination.GetRequestSizes());

    // The destination has the three others, whatever the option.
    const TestHarness::HttpTestClient sinkClient(sink.GetBaseUrl());
    // ids[2] is missing because the destination never stores the refused part.
    EXPECT_EQ((std::set<std::string>{ids[0], ids[1], ids[3]}), ListInstances(sinkClient));

    for (size_t i = 0; i < ids.size(); i++)
    {
      std::string tag;
      // A synchronization tag is expected only with recovery on, and never on the refused
      // instance.
      EXPECT_EQ(c.recovery && i != 2, LookupSynchronizationTag(tag, localClient, ids[i])) << i;
    }

    const Json::Value failures = GetJson(localClient, "/plugins/zenbar-cloud/api/failures");
    ASSERT_TRUE(failures.isArray());
    // With recovery on only the refused instance is listed; with recovery off all four are.
    ASSERT_EQ(c.errors, failures.size()) << failures.toStyledString();
    bool listed = false;
    for (const Json::Value& failure : failures)
    {
      if (failure["ID"].asString() == ids[2])
      {
        listed = true;
        EXPECT_EQ(uids[2], failure["SOPInstanceUID"].asString());
        EXPECT_EQ("STOW-RS failure reason 0x0110", failure["Reason"].asString());
        EXPECT_FALSE(failure["Time"].asString().empty());
      }
    }
    EXPECT_TRUE(listed) << failures.toStyledString();
  }
}

// Checks that the status and administration routes stay quick while a large replay is being sent.
TEST(UnattendedDeliveryFaults, AdministratorsNeverWaitForAWholeBatchOfSmallInstances)
{
  FaultTestBedSettings settings;
  settings.kind = DestinationKind_ManagedServer;
  FaultTestBed bed(settings);
  const ZenbarApiClient& api = bed.GetApi();
  api.SetOptions(Options(false, false));
  api.Connect(bed.MakeDestinationRequest());

  // 3,000 small instances make one batch of the peer protocol, one upload
  // and one verification request each.
  const size_t count = 3000;
  for (size_t i = 0; i < count; i++)
  {
    // Each instance is stored with a size argument of 16, much smaller than the 5000 used
    // elsewhere, so many fit in one batch.
    bed.StoreNew(16);
  }
  const size_t requestsBefore = bed.GetDestination().GetStartedRequests();
  api.Replay();
  // More than ten new requests at the destination show the batch is under way before the timing
  // starts.
  ASSERT_TRUE(
      WaitUntil([&] { return bed.GetDestination().GetStartedRequests() > requestsBefore + 10; }, 60000));

  // Eight clients poll the status meanwhile.
  std::atomic<bool> polling{true};
  std::atomic<int64_t> slowestStatus{0};
  std::atomic<size_t> statusCalls{0};
  std::atomic<size_t> failedStatusCalls{0};
  std::vector<std::thread> pollers;
  for (int i = 0; i < 8; i++)
  {
    pollers.emplace_back(
        [&]
        {
          const TestHarness::HttpTestClient client = bed.GetLocalClient();
          while (polling)
          {
            const auto start = std::chrono::steady_clock::now();
            const long status = client.Get("/plugins/zenbar-cloud/api/status").status;
            const int64_t elapsed = MillisecondsSince(start);
            int64_t slowest = slowestStatus.load();
            // Keeps the largest elapsed time; on failure compare_exchange_weak reloads slowest,
            // and the loop stops once another thread has stored a larger value.
            while (elapsed > slowest && !slowestStatus.compare_exchange_weak(slowest, elapsed))
            {
            }
            statusCalls++;
            // Any status other than 200 counts as a failure, including a call that got no answer.
            failedStatusCalls += status == 200 ? 0 : 1;
          }
        });
  }

  // Every administration call, while the batch is being sent: none waits
  // for more than the request in flight (the local host's timeout is 2 s).
  struct Call
  {
    const char* route;
    Json::Value body;
  };
  // Calls run in this order: connect follows disconnect, and clear-pending comes last, which
  // leaves nothing pending.
  const std::vector<Call> calls = {{"options", Options(false, false)},
                                   {"replay", Json::Value(Json::objectValue)},
                                   {"force-replay", Json::Value(Json::objectValue)},
                                   {"disconnect", Json::Value(Json::objectValue)},
                                   {"connect", bed.MakeDestinationRequest()},
                                   {"clear-pending", Json::Value(Json::objectValue)}};
  const TestHarness::HttpTestClient admin = bed.GetLocalClient();
  for (const Call& call : calls)
  {
    const auto start = std::chrono::steady_clock::now();
    const long status = admin
                            .Post(std::string("/plugins/zenbar-cloud/api/") + call.route,
                                  Json::writeString(Json::StreamWriterBuilder(), call.body))
                            .status;
    const int64_t elapsed = MillisecondsSince(start);
    EXPECT_EQ(200, status) << call.route;
    // The limit is 5 s, above the local host's 2 s timeout, so one request in flight is allowed
    // but not the whole batch.
    EXPECT_LT(elapsed, 5000) << call.route << " waited " << elapsed << " ms";
  }

  // The pollers are stopped and joined before their counters are read.
  polling = false;
  for (std::thread& poller : pollers)
  {
    poller.join();
  }

  EXPECT_EQ(0u, failedStatusCalls.load());
  EXPECT_GT(statusCalls.load(), 0u);
  // Each status call must answer within one second, even while the batch is being sent.
  EXPECT_LE(slowestStatus.load(), 1000) << "the slowest of " << statusCalls.load() << " status calls";
  EXPECT_EQ(0u, api.GetCounter("InstancesPending"));
  std::cout << "Administration during a batch of " << count << " small instances: " << statusCalls.load()
            << " status calls, the slowest " << slowestStatus.load() << " ms" << std::endl;
}
