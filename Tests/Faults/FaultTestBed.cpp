/*
 * Builds the fault-test environment and checks what reached the sink. The constructor starts the
 * sink first, because both destinations forward to its port. It then starts the non-redirecting
 * destination before the redirecting one, whose redirect target needs that port. The local host
 * with the plug-in starts last, since its connection mapping needs the redirecting destination's
 * port. StoreNew records each instance's bytes in files_, which both Expect methods compare with
 * the sink and the local host, and WaitForEndedInstances turns a wrong success or error count into
 * an exception.
 */
#include "Tests/Faults/FaultTestBed.h"

#include "Tests/Harness/TemporaryDirectory.h"
#include "Tests/Integration/HostRestHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>

using namespace ZenbarIntegration;

namespace ZenbarFaults
{
namespace
{
const char* const PORTAL_HOST = "hospital.dryx.zenbar.cloud";
const char* const MANAGED_SERVER_HOST = "velkarn.zenbar.cloud";
const char* const MANAGED_SERVER_USER = "zenbar-admin";

std::string GetCloudHostName(DestinationKind kind)
{
  // Any kind other than Portal takes the managed-server host name, which names both the
  // certificate and the local host's connection mapping.
  return kind == DestinationKind_Portal ? PORTAL_HOST : MANAGED_SERVER_HOST;
}

FaultyDestination::Settings MakeDestinationSettings(const FaultTestBedSettings& settings,
                                                    const TestHarness::TestCertificates& certificates,
                                                    uint16_t sinkPort)
{
  FaultyDestination::Settings result;
  result.certificateFile = certificates.serverCertificate;
  result.privateKeyFile = certificates.serverKey;
  result.sinkPort = sinkPort;
  result.slowDelayMilliseconds = settings.slowDelayMilliseconds;
  if (settings.kind == DestinationKind_Portal)
  {
    // The plug-in posts under "/api/dicom-web/" while the sink's DICOMweb root is "/dicom-web/",
    // so this rewrite bridges the two prefixes.
    result.pathRewrites.emplace_back("/api/dicom-web/", "/dicom-web/");
  }
  else
  {
    // One rewrite per configured site, so "/<site>/..." lands on the sink's root; a URL naming any
    // other site gets no rewrite.
    for (const std::string& site : settings.sites)
    {
      result.pathRewrites.emplace_back("/" + site + "/", "/");
    }
  }
  return result;
}
}  // namespace

const char* DescribeDestinationKind(DestinationKind kind)
{
  return kind == DestinationKind_Portal ? "Portal" : "ManagedServer";
}

FaultTestBed::FaultTestBed(const FaultTestBedSettings& settings) : settings_(settings)
{
  const std::string hostName = GetCloudHostName(settings.kind);
  // Certificates issued for the cloud host name, so the local host can verify the destination
  // under that name.
  const TestHarness::TestCertificates& certificates = TestHarness::GetSharedTestCertificates(hostName);

  Json::Value sink(Json::objectValue);
  sink["Name"] = "Sink";
  sink["DicomWeb"]["Enable"] = true;
  sink["DicomWeb"]["Root"] = "/dicom-web/";
  sink_ = std::make_unique<TestHarness::HostProcess>(sink);

  const FaultyDestination::Settings destination =
      MakeDestinationSettings(settings, certificates, sink_->GetPort());
  elsewhere_ = std::make_unique<FaultyDestination>(destination);
  // A copy that differs only in redirectTarget, so both destinations share the certificate and the
  // sink.
  FaultyDestination::Settings redirecting = destination;
  // Another origin, trusted all the same: the certificate also names 127.0.0.1.
  redirecting.redirectTarget = "https://127.0.0.1:" + std::to_string(elsewhere_->GetPort());
  destination_ = std::make_unique<FaultyDestination>(redirecting);

  const std::string plugin = TestHarness::GetZenbarPluginPath();
  if (plugin.empty())
  {
    throw std::runtime_error("the plug-in library is not part of this build");
  }
  Json::Value local(Json::objectValue);
  local["Name"] = "Local";
  local["Plugins"].append(plugin);
  local["HttpsCACertificates"] = certificates.caCertificate;
  // Requests for the cloud host name on port 443 are sent to the redirecting destination's local
  // port.
  local["HttpConnectTo"][hostName + ":443"] = "127.0.0.1:" + std::to_string(destination_->GetPort());
  // With the defaults, the slow destination waits 4000 ms against a 2 s timeout, so slow mode
  // always ends in a timeout.
  local["HttpTimeout"] = settings.httpTimeoutSeconds;
  local_ = std::make_unique<TestHarness::HostProcess>(local);
  api_ = std::make_unique<ZenbarApiClient>(*local_);
}

FaultTestBed::~FaultTestBed()
{
  // The API client and the local host go first so that nothing is still sending when the servers
  // stop; the sink goes last because both destinations forward to it.
  api_.reset();
  local_.reset();
  destination_.reset();
  elsewhere_.reset();
  sink_.reset();
}

TestHarness::HttpTestClient FaultTestBed::GetLocalClient() const
{
  return TestHarness::HttpTestClient(local_->GetBaseUrl());
}

TestHarness::HttpTestClient FaultTestBed::GetSinkClient() const
{
  return TestHarness::HttpTestClient(sink_->GetBaseUrl());
}

Json::Value FaultTestBed::MakeDestinationRequest(const std::string& site, const std::string& secret) const
{
  Json::Value request(Json::objectValue);
  if (settings_.kind == DestinationKind_Portal)
  {
    request["id"] = "dryx";
    request["Url"] = std::string("https://") + PORTAL_HOST + "/";
    request["api-key"] = "DryxKey " + secret;
  }
  else
  {
    request["id"] = "velkarn-cloud";
    // The site becomes the first path segment, which reaches the sink only if it is one of
    // settings.sites.
    request["Url"] = std::string("https://") + MANAGED_SERVER_HOST + "/" + site + "/";
    request["username"] = MANAGED_SERVER_USER;
    request["password"] = secret;
  }
  return request;
}

std::string FaultTestBed::StoreNew(size_t pixelDataSize)
{
  const std::string dicom = MakeTestInstance(pixelDataSize);
  const std::string id = StoreInstance(GetLocalClient(), dicom);
  // Keeps the exact bytes stored, keyed by the ID the local host returned, for byte-for-byte
  // checks later.
  files_[id] = dicom;
  return id;
}

std::map<std::string, std::string> FaultTestBed::ExpectOnlyAcknowledgedInstancesMarked() const
{
  const TestHarness::HttpTestClient local = GetLocalClient();
  const TestHarness::HttpTestClient sink = GetSinkClient();
  const std::set<std::string> localIds = ListInstances(local);
  const std::set<std::string> sinkIds = ListInstances(sink);

  std::map<std::string, std::string> tags;
  for (const auto& file : files_)
  {
    std::string tag;
    // An instance missing locally counts as deleted; the tag lookup is only tried for instances
    // still present.
    const bool deleted = localIds.count(file.first) == 0;
    const bool tagged = !deleted && LookupSynchronizationTag(tag, local, file.first);
    if (deleted || tagged)
    {
      EXPECT_EQ(1u, sinkIds.count(file.first))
          << file.first << (deleted ? " was deleted" : " was tagged") << " but never reached the destination";
      // The bytes are fetched only when the sink lists the instance, so a missing instance yields
      // one failure instead of a failed download.
      if (sinkIds.count(file.first) == 1)
      {
        EXPECT_EQ(file.second, GetInstanceFile(sink, file.first)) << file.first;
      }
    }
    // Untagged local instances, such as those whose sending failed, are neither checked against
    // the sink nor returned.
    if (tagged)
    {
      tags[file.first] = tag;
    }
  }
  return tags;
}

void FaultTestBed::ExpectEverythingDelivered(bool deleted) const
{
  const TestHarness::HttpTestClient local = GetLocalClient();
  const TestHarness::HttpTestClient sink = GetSinkClient();
  const std::set<std::string> localIds = ListInstances(local);

  std::set<std::string> expected;
  std::set<std::string> tags;
  for (const auto& file : files_)
  {
    expected.insert(file.first);
    EXPECT_EQ(file.second, GetInstanceFile(sink, file.first)) << file.first;
    if (deleted)
    {
      EXPECT_EQ(0u, localIds.count(file.first)) << file.first << " was delivered but not deleted";
    }
    else
    {
      std::string tag;
      EXPECT_TRUE(LookupSynchronizationTag(tag, local, file.first)) << file.first << " has no tag";
      tags.insert(tag);
    }
  }
  // The sink's instances must equal the stored set exactly, so anything extra in the sink fails
  // here.
  EXPECT_EQ(expected, ListInstances(sink));
  if (!deleted)
  {
    // A replay that tagged with a new UUID would leave two distinct tags here, giving size 2.
    EXPECT_EQ(1u, tags.size()) << "the instances carry different synchronization UUIDs";
  }
}

void FaultTestBed::WaitForEndedInstances(uint64_t ended, uint64_t success, uint64_t errors,
                                         int timeoutMilliseconds) const
{
  const Json::Value status = api_->WaitForEndedInstances(ended, timeoutMilliseconds);
  // After three failures, for example, the test expects 4 ended, 1 sent and 3 failed.
  if (status["InstancesSuccess"].asUInt64() != success || status["InstancesError"].asUInt64() != errors)
  {
    throw std::runtime_error("of " + std::to_string(ended) + " instances ended, " + std::to_string(success) +
                             " were to be sent and " + std::to_string(errors) +
                             " to fail: " + status.toStyledString());
  }
}
}  // namespace ZenbarFaults
