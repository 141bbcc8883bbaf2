// A destination that fails in every way we could think of, one way per test:
// refusing connections, dropping the connection halfway through its answer,
// answering 500, answering 409 with a Failed SOP Sequence, answering after
// the host's timeout, answering malformed JSON, redirecting elsewhere. In each
// case nothing is tagged or deleted that the destination did not
// acknowledge, the error counter and the list of recent failures (with its
// reason: "the connection was refused", "HTTP status 500"...) say what
// happened, the watch worker goes on, and once the destination is healthy
// again a replay delivers every instance that is missing.

#include "Tests/Faults/FaultTestBed.h"
#include "Tests/Integration/HostRestHelpers.h"

#include <gtest/gtest.h>

#include <iostream>
#include <ostream>
#include <string>
#include <vector>

using namespace ZenbarFaults;
using namespace ZenbarIntegration;

namespace
{
const char* const SCAN_COMPLETED =
    "The entire history of changes has been scanned by the synchronization threads";
const char* const BATCH_FAILED = "Zenbar Cloud plugin: Error during synchronization of ";

struct FaultCase
{
  DestinationKind kind;
  FaultMode mode;
  bool automatedDeletion;
};

// What the local host's log says of each fault: proof that the failure seen
// is the one the destination was asked to produce.
const char* GetFaultEvidence(FaultMode mode)
{
  switch (mode)
  {
    case FaultMode_RefuseConnections:
      return "Couldn't connect to server";
    case FaultMode_CloseMidBody:
      return "transfer closed with";
    case FaultMode_ServerError:
      return "answered with status 500";
    case FaultMode_Conflict:
      return "answered with status 409";
    case FaultMode_Slow:
      return "timed out";
    case FaultMode_MalformedJson:
      return "Cannot convert HTTP answer body to JSON";
    case FaultMode_Redirect:
      return "answered with status 307";
    default:
      return "";
  }
}

// The reason that "/api/failures" gives for the instances of a failed batch:
// why no whole answer came, or the status of the one that did. Null where a
// whole answer came and could not be read (its status was 200).
const char* GetFailureReason(FaultMode mode)
{
  switch (mode)
  {
    case FaultMode_RefuseConnections:
      return "no answer from the destination: the connection was refused";
    case FaultMode_Slow:
      return "no answer from the destination: the connection timed out";
    case FaultMode_CloseMidBody:
      return "no answer from the destination: the connection closed before an answer came";
    case FaultMode_ServerError:
      return "HTTP status 500";
    case FaultMode_Conflict:
      return "HTTP status 409";
    case FaultMode_Redirect:
      return "HTTP status 307";
    default:
      return nullptr;
  }
}

// Every failure listed names "expected", except the instances that a
// managed server's batch did not send after its first refusal, which say so.
void ExpectFailureReasons(const Json::Value& failures, const char* expected)
{
  ASSERT_TRUE(failures.isArray()) << failures.toStyledString();
  size_t named = 0;
  for (const Json::Value& failure : failures)
  {
    const std::string reason = failure["Reason"].asString();
    if (reason == expected)
    {
      named++;
    }
    else
    {
      EXPECT_EQ("Another instance of the batch was refused", reason) << failures.toStyledString();
    }
    // Nothing of the destination's address or account.
    EXPECT_EQ(std::string::npos, reason.find("zenbar.cloud")) << reason;
  }
  EXPECT_GE(named, 1u) << failures.toStyledString();
}

void PrintTo(const FaultCase& fault, std::ostream* stream)
{
  *stream << DescribeDestinationKind(fault.kind) << " " << DescribeFaultMode(fault.mode)
          << (fault.automatedDeletion ? " with deletion" : "");
}

std::string NameFaultCase(const ::testing::TestParamInfo<FaultCase>& info)
{
  return std::string(DescribeDestinationKind(info.param.kind)) + DescribeFaultMode(info.param.mode) +
         (info.param.automatedDeletion ? "WithDeletion" : "");
}

class DestinationFault : public ::testing::TestWithParam<FaultCase>
{
};

// The number of instances stored while the destination fails.
const uint64_t FAILED_INSTANCES = 3;
}  // namespace

TEST_P(DestinationFault, NothingUnacknowledgedIsMarkedAndReplayDeliversEverything)
{
  const FaultCase fault = GetParam();
  FaultTestBedSettings settings;
  settings.kind = fault.kind;
  FaultTestBed bed(settings);
  const ZenbarApiClient& api = bed.GetApi();
  FaultyDestination& destination = bed.GetDestination();

  const Json::Value request = bed.MakeDestinationRequest();
  ASSERT_EQ(Json::Value(true), api.Post("test-connection", request.toStyledString()).ToJson()["success"]);
  api.Connect(request);
  Json::Value options(Json::objectValue);
  options["AutomatedDeletion"] = fault.automatedDeletion;
  api.SetOptions(options);

  bed.StoreNew();
  bed.WaitForEndedInstances(1, 1, 0);

  // The destination fails: the connection test says so, and every instance
  // sent meanwhile is counted as an error.
  destination.SetMode(fault.mode);
  EXPECT_EQ(Json::Value(false), api.Post("test-connection", request.toStyledString()).ToJson()["success"]);
  for (uint64_t i = 0; i < FAILED_INSTANCES; i++)
  {
    bed.StoreNew(200 + 1000 * i);
  }
  bed.WaitForEndedInstances(1 + FAILED_INSTANCES, 1, FAILED_INSTANCES);
  EXPECT_TRUE(bed.GetLocal().LogContains(BATCH_FAILED));
  EXPECT_TRUE(bed.GetLocal().LogContains(GetFaultEvidence(fault.mode))) << bed.GetLocal().GetLog();
  const Json::Value failures = GetJson(bed.GetLocalClient(), "/plugins/zenbar-cloud/api/failures");
  EXPECT_EQ(FAILED_INSTANCES, failures.size()) << failures.toStyledString();
  if (GetFailureReason(fault.mode) != nullptr)
  {
    ExpectFailureReasons(failures, GetFailureReason(fault.mode));
  }
  // With deletion, what was delivered is gone instead of tagged.
  const size_t delivered = fault.automatedDeletion ? 0 : 1;
  EXPECT_EQ(delivered, bed.ExpectOnlyAcknowledgedInstancesMarked().size());
  EXPECT_EQ(delivered + FAILED_INSTANCES, ListInstances(bed.GetLocalClient()).size())
      << "an instance that failed was deleted";

  // The worker goes on while the destination still fails...
  bed.StoreNew();
  bed.WaitForEndedInstances(2 + FAILED_INSTANCES, 1, FAILED_INSTANCES + 1);

  // ... and sends the next instance once the destination is healthy again,
  // without retrying the failed ones by itself.
  destination.SetMode(FaultMode_Healthy);
  bed.StoreNew();
  bed.WaitForEndedInstances(3 + FAILED_INSTANCES, 2, FAILED_INSTANCES + 1);
  EXPECT_EQ(fault.automatedDeletion ? 0u : 2u, bed.ExpectOnlyAcknowledgedInstancesMarked().size());

  // A replay delivers exactly the missing instances: it queues every
  // instance again, and the others are skipped (tagged) or dropped (deleted).
  api.Replay();
  ASSERT_TRUE(bed.GetLocal().WaitForLog(SCAN_COMPLETED, 20000));
  bed.WaitForEndedInstances(2 * bed.GetStoredFiles().size(), 2 + FAILED_INSTANCES + 1, FAILED_INSTANCES + 1);
  bed.ExpectEverythingDelivered(fault.automatedDeletion);

  // The destination's redirects were never followed.
  EXPECT_TRUE(bed.GetElsewhere().GetReceivedRequests().empty());

  size_t faulty = 0;
  const std::vector<ReceivedRequest> received = destination.GetReceivedRequests();
  for (const ReceivedRequest& item : received)
  {
    faulty += (item.mode != FaultMode_Healthy ? 1 : 0);
  }
  std::cout << "Fault " << DescribeDestinationKind(fault.kind) << " " << DescribeFaultMode(fault.mode) << ": "
            << bed.GetStoredFiles().size() << " instances checked, " << FAILED_INSTANCES + 1
            << " counted as errors, " << received.size() << " requests received (" << faulty
            << " failed on purpose)" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DestinationFault,
    ::testing::Values(FaultCase{DestinationKind_Portal, FaultMode_RefuseConnections, false},
                      FaultCase{DestinationKind_Portal, FaultMode_CloseMidBody, true},
                      FaultCase{DestinationKind_Portal, FaultMode_ServerError, false},
                      FaultCase{DestinationKind_Portal, FaultMode_Conflict, true},
                      FaultCase{DestinationKind_Portal, FaultMode_Slow, false},
                      FaultCase{DestinationKind_Portal, FaultMode_MalformedJson, false},
                      FaultCase{DestinationKind_Portal, FaultMode_Redirect, false},
                      FaultCase{DestinationKind_ManagedServer, FaultMode_RefuseConnections, true},
                      FaultCase{DestinationKind_ManagedServer, FaultMode_CloseMidBody, false},
                      FaultCase{DestinationKind_ManagedServer, FaultMode_ServerError, false},
                      FaultCase{DestinationKind_ManagedServer, FaultMode_Slow, false},
                      FaultCase{DestinationKind_ManagedServer, FaultMode_MalformedJson, true},
                      FaultCase{DestinationKind_ManagedServer, FaultMode_Redirect, false}),
    NameFaultCase);
