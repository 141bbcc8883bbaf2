// A destination that accepts connections and never answers holds nobody up:
// while uploads hang on it (with an outgoing timeout of two minutes), every
// administration call answers at once, the host's own API stays free, and
// the host stops at once.

#include "Tests/Integration/CloudTestBed.h"
#include "Tests/Integration/HostRestHelpers.h"
#include "Tests/Integration/SilentListener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

using namespace ZenbarIntegration;

namespace
{
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers slow every thread of both processes several times over; the
// bound still tells an answer at once from one that waits for the two-minute
// timeout of the hanging upload.
const std::chrono::milliseconds ANSWER_BOUND(5000);
#else
const std::chrono::milliseconds ANSWER_BOUND(1000);
#endif

struct TimedCall
{
  std::string name;
  std::function<void()> call;
};

// Waits until the destination holds uploads that hang, and the status shows
// a batch on the wire.
void WaitForHangingUploads(const ZenbarApiClient& api, const SilentListener& silent, size_t before)
{
  api.WaitForStatus([](const Json::Value& s) { return s["InFlight"].asUInt64() > 0; }, "a batch on the wire");
  ASSERT_TRUE(WaitUntil([&] { return silent.CountWaitingConnections() > before; }, 20000))
      << "no upload reached the destination";
}
}  // namespace

TEST(SilentDestination, AdministrationCallsAnswerAtOnceAndTheHostStopsAtOnce)
{
  SilentListener silent;
  TestHarness::HostProcess host(MakeConfigurationTowardsSilentServer(silent.GetPort()));
  const ZenbarApiClient api(host);
  const TestHarness::HttpTestClient local = api.GetHostClient();

  api.Connect(MakeManagedServerDestination());
  const size_t before = silent.CountWaitingConnections();
  for (int i = 0; i < 6; i++)
  {
    StoreInstance(local, MakeTestInstance(1000));
  }
  WaitForHangingUploads(api, silent, before);

  // Twenty administration calls at once, each of which stops the worker or
  // changes the destination under the hanging batch, and the host's own API
  // meanwhile.
  const Json::Value routingOn = []
  {
    Json::Value options(Json::objectValue);
    options["AutomatedRouting"] = true;
    return options;
  }();
  // A replay that comes after one of the disconnects starts nothing and says so.
  const auto replay = [&](const char* route)
  {
    const TestHarness::HttpTestAnswer answer = api.Post(route, "{}");
    EXPECT_EQ(200, answer.status) << route;
    EXPECT_TRUE(answer.body == "ok" || answer.body == "No destination is connected")
        << route << ": " << answer.body;
  };
  const std::vector<TimedCall> kinds = {
      {"clear-pending", [&] { api.ClearPending(); }},
      {"replay", [&] { replay("replay"); }},
      {"force-replay", [&] { replay("force-replay"); }},
      {"disconnect", [&] { api.Disconnect(); }},
      {"connect", [&] { api.Connect(MakeManagedServerDestination()); }},
      {"options", [&] { api.SetOptions(routingOn); }},
      {"status", [&] { api.GetStatus(); }},
  };
  std::vector<TimedCall> calls;
  for (size_t i = 0; i < 20; i++)
  {
    calls.push_back(kinds[i % kinds.size()]);
  }
  calls.push_back({"GET /system", [&] { ASSERT_EQ(200, local.Get("/system").status); }});

  std::vector<std::future<std::chrono::milliseconds>> durations;
  for (const TimedCall& call : calls)
  {
    durations.push_back(std::async(std::launch::async,
                                   [&call]
                                   {
                                     const Clock::time_point start = Clock::now();
                                     call.call();
                                     return std::chrono::duration_cast<std::chrono::milliseconds>(
                                         Clock::now() - start);
                                   }));
  }
  std::chrono::milliseconds slowest(0);
  for (size_t i = 0; i < calls.size(); i++)
  {
    const std::chrono::milliseconds duration = durations[i].get();
    EXPECT_LT(duration, ANSWER_BOUND) << calls[i].name << " waited for the destination";
    slowest = std::max(slowest, duration);
  }
  std::cout << "slowest of " << calls.size() << " calls: " << slowest.count() << " ms" << std::endl;

  // A batch hangs again (the last connect may have come before the last
  // disconnect: connect once more; the destination can only hang, so a batch
  // on the wire is a hanging one), then the host gets SIGTERM.
  api.Connect(MakeManagedServerDestination());
  StoreInstance(local, MakeTestInstance(1000));
  api.WaitForStatus([](const Json::Value& s) { return s["InFlight"].asUInt64() > 0; }, "a batch on the wire");

  const Clock::time_point stopping = Clock::now();
  EXPECT_EQ(0, host.Stop(60));
  const auto stopDuration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopping);
  std::cout << "stopped in " << stopDuration.count() << " ms" << std::endl;
  EXPECT_LT(stopDuration, 2 * ANSWER_BOUND);
}

TEST(SilentDestination, AnotherDestinationTakesTheAbandonedBatch)
{
  // The first destination, a portal, hangs (its TLS handshake is never
  // answered); the administrator connects the managed server instead: the
  // hanging batch is abandoned, nothing is counted for it, and its instance
  // travels to the new destination, long before the outgoing timeout (60 s)
  // would have ended the hang.
  SilentListener silent;
  CloudTestBedSettings settings;
  settings.localOptions["HttpConnectTo"]["hangs.dryx.zenbar.cloud:443"] =
      "127.0.0.1:" + std::to_string(silent.GetPort());
  CloudTestBed bed(settings);
  const ZenbarApiClient& api = bed.GetApi();
  const TestHarness::HttpTestClient local = bed.GetLocalClient();

  Json::Value hanging = bed.MakePortalRequest();
  hanging["Url"] = "https://hangs.dryx.zenbar.cloud/";
  api.Connect(hanging);
  const size_t before = silent.CountWaitingConnections();
  const std::string id = StoreInstance(local, MakeTestInstance(1000));
  WaitForHangingUploads(api, silent, before);

  api.Connect(bed.MakeManagedServerRequest());
  const Json::Value status = api.WaitForEndedInstances(1, 20000);
  EXPECT_EQ(1u, status["InstancesSuccess"].asUInt64());
  EXPECT_EQ(0u, status["InstancesError"].asUInt64());
  EXPECT_EQ(1u, ListInstances(bed.GetRemoteClient()).size());
  std::string tag;
  EXPECT_TRUE(LookupSynchronizationTag(tag, local, id));
}

// With "AutomatedRecovery" on, once an attempt has found the destination
// silent, the next attempts are shown as retries while they are on the wire,
// never as a plain "sending".
TEST(SilentDestination, AttemptsAfterAFailedOneAreShownAsRetries)
{
  SilentListener silent;
  Json::Value configuration = MakeConfigurationTowardsSilentServer(silent.GetPort());
  configuration["HttpTimeout"] = 2;
  TestHarness::HostProcess host(configuration);
  const ZenbarApiClient api(host);
  const TestHarness::HttpTestClient local = api.GetHostClient();

  api.Connect(MakeManagedServerDestination());
  Json::Value recovery(Json::objectValue);
  recovery["AutomatedRecovery"] = true;
  api.SetOptions(recovery);
  StoreInstance(local, MakeTestInstance(1000));

  // The first attempt times out, then the next one goes on the wire.
  api.WaitForStatus([](const Json::Value& s) { return !s["LastError"].isNull(); }, "a failed attempt");
  const Json::Value retry = api.WaitForStatus(
      [](const Json::Value& s) { return s["InFlight"].asUInt64() > 0; }, "the next attempt on the wire");
  EXPECT_EQ("retrying", retry["State"].asString()) << retry.toStyledString();
  EXPECT_FALSE(retry["NextRetry"].isNull()) << retry.toStyledString();

  const TestHarness::HttpTestAnswer metrics = local.Get("/plugins/zenbar-cloud/metrics");
  ASSERT_EQ(200, metrics.status);
  EXPECT_NE(std::string::npos, metrics.body.find("\nzenbar_cloud_retrying 1\n")) << metrics.body;
  // Nothing delivered yet: no age of the last success to alert on.
  EXPECT_EQ(std::string::npos, metrics.body.find("zenbar_cloud_last_success_timestamp_seconds"))
      << metrics.body;
}
