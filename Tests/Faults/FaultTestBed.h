#pragma once

#include "Tests/Faults/FaultyDestination.h"
#include "Tests/Harness/HostProcess.h"
#include "Tests/Harness/HttpTestClient.h"
#include "Tests/Harness/TestCertificates.h"
#include "Tests/Integration/ZenbarApiClient.h"

#include <json/json.h>

#include <map>
#include <memory>
#include <set>
#include <string>

namespace ZenbarFaults
{
// The two destination kinds that the dashboard offers.
enum DestinationKind
{
  DestinationKind_Portal,        // STOW-RS to "https://hospital.dryx.zenbar.cloud/api/dicom-web"
  DestinationKind_ManagedServer  // peer uploads to "https://velkarn.zenbar.cloud/<site>/"
};

const char* DescribeDestinationKind(DestinationKind kind);

struct FaultTestBedSettings
{
  DestinationKind kind = DestinationKind_Portal;
  int httpTimeoutSeconds = 2;        // "HttpTimeout" of the local host
  int slowDelayMilliseconds = 4000;  // how long a slow destination waits
  // Managed server sites that the destination serves: "/<site>/" goes to the sink's root.
  std::set<std::string> sites = {"site"};
};

// Everything a fault test runs:
// - the sink, a velkarn-host with its DICOMweb module, where the delivered
//   instances end up;
// - the destination, a FaultyDestination in front of the sink, reached by the
//   local host under the cloud host name over verified HTTPS;
// - elsewhere, a second healthy destination on another origin, which the
//   destination's redirects point to and which must never be reached;
// - the local host, a velkarn-host with the plug-in.
// Destruction stops the local host first, then the servers.
class FaultTestBed
{
public:
  // Starts everything; throws std::runtime_error when something does not start.
  explicit FaultTestBed(const FaultTestBedSettings& settings = FaultTestBedSettings());
  ~FaultTestBed();

  TestHarness::HostProcess& GetLocal() { return *local_; }
  TestHarness::HostProcess& GetSink() { return *sink_; }
  FaultyDestination& GetDestination() { return *destination_; }
  FaultyDestination& GetElsewhere() { return *elsewhere_; }
  const ZenbarIntegration::ZenbarApiClient& GetApi() const { return *api_; }

  // Plain HTTP clients of the two hosts' own REST APIs.
  TestHarness::HttpTestClient GetLocalClient() const;
  TestHarness::HttpTestClient GetSinkClient() const;

  // The connection request that the dashboard sends; "site" only matters to
  // the managed server, "secret" is the password or the API key's tail.
  Json::Value MakeDestinationRequest(const std::string& site = "site",
                                     const std::string& secret = "s3cret-Zenbar-7") const;

  // Stores a new instance in the local host; remembers its file.
  std::string StoreNew(size_t pixelDataSize = 200);
  const std::map<std::string, std::string>& GetStoredFiles() const { return files_; }

  // Every stored instance that still exists locally carries a tag only if the
  // sink holds it byte for byte, and every one that is gone from the local
  // host is in the sink: nothing was marked as sent, or deleted, that the
  // destination did not acknowledge. Returns the tags seen (instance -> tag).
  std::map<std::string, std::string> ExpectOnlyAcknowledgedInstancesMarked() const;

  // Every stored instance is in the sink byte for byte, and, locally, either
  // gone ("deleted") or tagged with one and the same UUID; the sink holds
  // nothing else.
  void ExpectEverythingDelivered(bool deleted) const;

  // Waits until exactly "ended" instances have ended since the local host
  // started, with none left (ZenbarApiClient::WaitForEndedInstances), and
  // checks that "success" of them were sent and "errors" failed. Throws
  // std::runtime_error, with the status, when they were not, when more have
  // ended, or on timeout.
  void WaitForEndedInstances(uint64_t ended, uint64_t success, uint64_t errors,
                             int timeoutMilliseconds = 30000) const;

private:
  FaultTestBedSettings settings_;
  std::unique_ptr<TestHarness::HostProcess> sink_;
  std::unique_ptr<FaultyDestination> elsewhere_;
  std::unique_ptr<FaultyDestination> destination_;
  std::unique_ptr<TestHarness::HostProcess> local_;
  std::unique_ptr<ZenbarIntegration::ZenbarApiClient> api_;
  std::map<std::string, std::string> files_;  // stored instance -> DICOM file
};
}  // namespace ZenbarFaults
