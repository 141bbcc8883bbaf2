// What "/api/status" says the engine is doing, between two real hosts: the
// state word, the batch on the wire, the last success and error, the time of
// the next retry and the count of recent failures follow a real destination
// that stops, hangs and comes back.

#include "Tests/Integration/CloudTestBed.h"
#include "Tests/Integration/HostRestHelpers.h"
#include "Tests/Integration/SilentListener.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

using namespace ZenbarIntegration;

namespace
{
Json::Value Options(const char* name, bool value)
{
  Json::Value options(Json::objectValue);
  options[name] = value;
  return options;
}

std::function<bool(const Json::Value&)> HasState(const std::string& state)
{
  return [state](const Json::Value& status) { return status["State"].asString() == state; };
}

// A time of the status: ISO 8601 UTC to the second, within "slack" seconds
// of now (a retry is at most a few seconds ahead).
void ExpectRecentUtcTime(const Json::Value& value, int slack)
{
  ASSERT_TRUE(value.isString()) << value.toStyledString();
  static const std::regex format("([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})Z");
  std::smatch parts;
  const std::string text = value.asString();
  ASSERT_TRUE(std::regex_match(text, parts, format)) << text;

  std::tm time{};
  time.tm_year = std::stoi(parts[1]) - 1900;
  time.tm_mon = std::stoi(parts[2]) - 1;
  time.tm_mday = std::stoi(parts[3]);
  time.tm_hour = std::stoi(parts[4]);
  time.tm_min = std::stoi(parts[5]);
  time.tm_sec = std::stoi(parts[6]);
  EXPECT_LE(std::abs(static_cast<long>(timegm(&time) - std::time(nullptr))), slack) << text;
}
}  // namespace

TEST(SynchronizationState, FollowsTheDestinationThroughAnOutageAndTheOptions)
{
  CloudTestBed bed;
  const ZenbarApiClient& api = bed.GetApi();
  const TestHarness::HttpTestClient local = bed.GetLocalClient();

  Json::Value status = api.GetStatus();
  EXPECT_EQ(Json::Value("disconnected"), status["State"]);
  for (const char* empty : {"LastSuccess", "LastError", "NextRetry"})
  {
    EXPECT_TRUE(status.isMember(empty) && status[empty].isNull()) << empty;
  }
  EXPECT_EQ(Json::Value(0), status["InFlight"]);
  EXPECT_EQ(Json::Value(0), status["InstancesRefused"]);

  api.SetOptions(Options("AutomatedRecovery", true));
  api.Connect(bed.MakeManagedServerRequest());
  StoreInstance(local, MakeTestInstance(100));
  api.WaitForCounter("InstancesSuccess", 1);
  status = api.WaitForStatus(HasState("idle"), "idle after a batch");
  ExpectRecentUtcTime(status["LastSuccess"], 60);
  EXPECT_TRUE(status["LastError"].isNull());
  EXPECT_EQ(Json::Value(0), status["InFlight"]);

  api.SetOptions(Options("AutomatedRouting", false));
  EXPECT_EQ(Json::Value("paused"), api.GetStatus()["State"]);
  api.SetOptions(Options("AutomatedRouting", true));
  EXPECT_EQ(Json::Value("idle"), api.GetStatus()["State"]);

  // The destination stops: the batch is held back for a retry.
  bed.StopRemote();
  StoreInstance(local, MakeTestInstance(100));
  status = api.WaitForStatus(HasState("retrying"), "retrying", 5000);
  ExpectRecentUtcTime(status["NextRetry"], 10);
  ASSERT_TRUE(status["LastError"].isObject()) << status.toStyledString();
  ExpectRecentUtcTime(status["LastError"]["Time"], 60);
  // Nothing answers behind the relay, and the reason says why: the relay
  // closes each connection during the TLS handshake.
  const std::string held = "The destination is unreachable (no answer from the destination: the ";
  EXPECT_EQ(0u, status["LastError"]["Reason"].asString().find(held)) << status.toStyledString();
  EXPECT_TRUE(bed.GetLocal().LogContains("Zenbar Cloud plugin: " + held)) << bed.GetLocal().GetLog();

  // Back: the held batch goes, without a replay.
  bed.RestartRemote();
  api.WaitForCounter("InstancesSuccess", 2, 60000);
  status = api.WaitForStatus(HasState("idle"), "idle once the destination is back");
  EXPECT_TRUE(status["NextRetry"].isNull());
  EXPECT_EQ(Json::Value(0), status["InFlight"]);
  EXPECT_EQ(Json::Value(0), status["InstancesRefused"]);

  api.Disconnect();
  EXPECT_EQ(Json::Value("disconnected"), api.GetStatus()["State"]);
}

TEST(SynchronizationState, ABatchHangingOnTheWireIsInFlightAndTimedFromItsFirstUpload)
{
  // The destination accepts the connection and never answers, until the test
  // releases it.
  SilentListener silent;
  TestHarness::HostProcess host(MakeConfigurationTowardsSilentServer(silent.GetPort()));
  const ZenbarApiClient api(host);
  const TestHarness::HttpTestClient local = api.GetHostClient();

  api.Connect(MakeManagedServerDestination());

  // Routing off: the instances are dropped as they arrive, then a replay
  // queues them all at once, so that they travel in one batch, more of them
  // than the peer client sends at a time.
  const size_t count = 8;
  api.SetOptions(Options("AutomatedRouting", false));
  for (size_t i = 0; i < count; i++)
  {
    StoreInstance(local, MakeTestInstance(100));
  }
  EXPECT_EQ(count, api.WaitForEndedInstances(count)["InstancesDropped"].asUInt64());
  const size_t connectionsBefore = silent.CountWaitingConnections();
  api.Replay();

  // Sending wins over paused: a replay is on the wire.
  Json::Value status = api.WaitForStatus(HasState("sending"), "a batch on the wire");
  EXPECT_EQ(count, status["InFlight"].asUInt64());

  // The batch's duration runs from its first upload, the first that hangs,
  // not from the last instance handed to the client: the destination is held
  // for 1.5 s from the moment that upload reached it.
  ASSERT_TRUE(WaitUntil([&] { return silent.CountWaitingConnections() > connectionsBefore; }, 20000))
      << "the first upload never reached the destination";
  // Nothing may change meanwhile: the batch stays on the wire, whole.
  EXPECT_TRUE(HoldsDuring(
      [&]
      {
        const Json::Value now = api.GetStatus();
        return now["State"].asString() == "sending" && now["InFlight"].asUInt64() == count;
      },
      1500))
      << api.GetStatus().toStyledString();
  silent.Release();
  api.WaitForCounter("InstancesError", count);
  std::smatch failed;
  const std::string log = host.GetLog();
  ASSERT_TRUE(std::regex_search(log, failed,
                                std::regex("Error during synchronization of " + std::to_string(count) +
                                           " DICOM instance\\(s\\) \\([0-9]+ bytes\\), after ([0-9]+)ms")))
      << log;
  EXPECT_GE(std::stol(failed[1].str()), 1500);

  status = api.WaitForStatus(HasState("paused"), "paused after the failed batch");
  EXPECT_EQ(Json::Value(0), status["InFlight"]);
  EXPECT_TRUE(status["LastSuccess"].isNull());
  ASSERT_TRUE(status["LastError"].isObject()) << status.toStyledString();
  // The failed instances are in the list of recent failures, which the
  // status counts.
  EXPECT_EQ(count, status["InstancesRefused"].asUInt64());
  EXPECT_EQ(count, GetJson(local, "/plugins/zenbar-cloud/api/failures").size());
}
