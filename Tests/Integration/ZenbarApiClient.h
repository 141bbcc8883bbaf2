#pragma once

#include "Tests/Harness/HostProcess.h"
#include "Tests/Harness/HttpTestClient.h"

#include <json/json.h>

#include <functional>
#include <string>

namespace ZenbarIntegration
{
// The plug-in's REST API under "/plugins/zenbar-cloud/api/" of one host,
// over real HTTP. The host's address is read at every call, so the client
// keeps working after the host restarts on another port. The helpers that
// expect success throw std::runtime_error with the answer otherwise.
class ZenbarApiClient
{
public:
  explicit ZenbarApiClient(const TestHarness::HostProcess& host) : host_(host) {}

  // Raw calls; "route" is what follows "/plugins/zenbar-cloud/api/".
  TestHarness::HttpTestAnswer Get(const std::string& route) const;
  TestHarness::HttpTestAnswer Post(const std::string& route, const std::string& body) const;
  TestHarness::HttpTestAnswer Request(const std::string& method, const std::string& route) const;

  // POST of a state-changing route that must answer 200 "ok".
  void PostOk(const std::string& route, const Json::Value& body = Json::Value(Json::objectValue)) const;

  void Connect(const Json::Value& destination) const { PostOk("connect", destination); }
  void Disconnect() const { PostOk("disconnect"); }
  void SetOptions(const Json::Value& options) const { PostOk("options", options); }
  void Replay() const { PostOk("replay"); }
  void ForceReplay() const { PostOk("force-replay"); }
  void ClearPending() const { PostOk("clear-pending"); }

  Json::Value GetStatus() const;

  // Unsigned counter of the status ("InstancesSuccess", ...).
  uint64_t GetCounter(const std::string& name) const { return GetStatus()[name].asUInt64(); }

  // Polls the status until "condition" holds and returns that status;
  // throws with "what" and the last status after the timeout.
  Json::Value WaitForStatus(const std::function<bool(const Json::Value&)>& condition, const std::string& what,
                            int timeoutMilliseconds = 20000) const;

  // Waits until the counter reaches exactly "expected"; throws when it does
  // not, or when it goes beyond.
  void WaitForCounter(const std::string& name, uint64_t expected, int timeoutMilliseconds = 20000) const;

  // The instances that have ended since start-up: sent ("InstancesSuccess"),
  // failed ("InstancesError"), dropped ("InstancesDropped") or skipped as
  // sent already ("InstancesSkipped"). Every instance queued, received or
  // replayed, ends in exactly one of them.
  static uint64_t CountEndedInstances(const Json::Value& status);

  // Waits until exactly "expected" instances have ended and none is left
  // pending, held for a retry or on the wire, and returns that status: every
  // instance queued so far is accounted for. Throws when more have ended, or
  // with the last status after the timeout.
  Json::Value WaitForEndedInstances(uint64_t expected, int timeoutMilliseconds = 30000) const;

  // A plain client of the host's own REST API.
  TestHarness::HttpTestClient GetHostClient() const
  {
    return TestHarness::HttpTestClient(host_.GetBaseUrl());
  }

private:
  std::string MakeUri(const std::string& route) const;

  const TestHarness::HostProcess& host_;
};
}  // namespace ZenbarIntegration
