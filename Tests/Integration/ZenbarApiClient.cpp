/*
 * Calls the plug-in's REST routes on one host. The URI is rebuilt from the host's base URL at
 * every call, and a fresh HttpTestClient is made each time. PostOk and GetStatus turn any
 * non-success answer into std::runtime_error. The waiting helpers are built on WaitForStatus,
 * which polls GetStatus through WaitUntil.
 */
#include "Tests/Integration/ZenbarApiClient.h"

#include "Tests/Integration/HostRestHelpers.h"

#include <stdexcept>

namespace ZenbarIntegration
{
std::string ZenbarApiClient::MakeUri(const std::string& route) const
{
  return host_.GetBaseUrl() + "/plugins/zenbar-cloud/api/" + route;
}

TestHarness::HttpTestAnswer ZenbarApiClient::Get(const std::string& route) const
{
  return TestHarness::HttpTestClient().Get(MakeUri(route));
}

TestHarness::HttpTestAnswer ZenbarApiClient::Post(const std::string& route, const std::string& body) const
{
  return TestHarness::HttpTestClient().Post(MakeUri(route), body, {{"Content-Type", "application/json"}});
}

TestHarness::HttpTestAnswer ZenbarApiClient::Request(const std::string& method,
                                                     const std::string& route) const
{
  return TestHarness::HttpTestClient().Request(method, MakeUri(route), "", {});
}

void ZenbarApiClient::PostOk(const std::string& route, const Json::Value& body) const
{
  // The body is sent as styled JSON. Success needs status 200 and a body of exactly "ok".
  const TestHarness::HttpTestAnswer answer = Post(route, body.toStyledString());
  if (answer.status != 200 || answer.body != "ok")
  {
    throw std::runtime_error("POST " + route + " answered " + std::to_string(answer.status) + ": " +
                             answer.body);
  }
}

Json::Value ZenbarApiClient::GetStatus() const
{
  const TestHarness::HttpTestAnswer answer = Get("status");
  if (answer.status != 200)
  {
    throw std::runtime_error("GET status answered " + std::to_string(answer.status) + ": " + answer.body);
  }
  return answer.ToJson();
}

Json::Value ZenbarApiClient::WaitForStatus(const std::function<bool(const Json::Value&)>& condition,
                                           const std::string& what, int timeoutMilliseconds) const
{
  // Declared outside the lambda so the timeout message shows the last reading.
  Json::Value status;
  if (!WaitUntil(
          [&]
          {
            status = GetStatus();
            return condition(status);
          },
          timeoutMilliseconds))
  {
    throw std::runtime_error("timeout waiting for " + what + "; last status: " + status.toStyledString());
  }
  return status;
}

void ZenbarApiClient::WaitForCounter(const std::string& name, uint64_t expected,
                                     int timeoutMilliseconds) const
{
  // The wait uses >= rather than == so it ends once the counter passes the target. For example,
  // with expected 3, readings of 2 then 4 end the wait at 4, and the check below then throws "went
  // beyond 3".
  const Json::Value status =
      WaitForStatus([&](const Json::Value& s) { return s[name].asUInt64() >= expected; },
                    name + " = " + std::to_string(expected), timeoutMilliseconds);
  if (status[name].asUInt64() != expected)
  {
    throw std::runtime_error(name + " went beyond " + std::to_string(expected) + ": " +
                             status.toStyledString());
  }
}

uint64_t ZenbarApiClient::CountEndedInstances(const Json::Value& status)
{
  // Each counter is read as unsigned; an absent one adds 0. For example, 20 sent and 3 skipped
  // give 23.
  return status["InstancesSuccess"].asUInt64() + status["InstancesError"].asUInt64() +
         status["InstancesDropped"].asUInt64() + status["InstancesSkipped"].asUInt64();
}

Json::Value ZenbarApiClient::WaitForEndedInstances(uint64_t expected, int timeoutMilliseconds) const
{
  // Counters never decrease: once beyond, no later reading can match.
  const Json::Value status = WaitForStatus(
      [&](const Json::Value& s)
      {
        const uint64_t ended = CountEndedInstances(s);
        // Exactly "expected" ended is not enough while anything is left. For example, 23 ended
        // with InFlight 1 keeps polling.
        return ended > expected || (ended == expected && s["InstancesPending"].asUInt64() == 0 &&
                                    s["InstancesRetrying"].asUInt64() == 0 && s["InFlight"].asUInt64() == 0);
      },
      std::to_string(expected) + " instances ended (sent, failed, dropped or skipped) and none left",
      timeoutMilliseconds);
  // Reached only when the wait ended because too many instances had ended.
  if (CountEndedInstances(status) != expected)
  {
    throw std::runtime_error("more than " + std::to_string(expected) +
                             " instances ended: " + status.toStyledString());
  }
  return status;
}
}  // namespace ZenbarIntegration
