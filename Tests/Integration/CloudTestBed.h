#pragma once

#include "Tests/Harness/HostProcess.h"
#include "Tests/Harness/HttpTestClient.h"
#include "Tests/Harness/TestCertificates.h"
#include "Tests/Integration/TcpRelay.h"
#include "Tests/Integration/ZenbarApiClient.h"

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>

namespace ZenbarIntegration
{
// The fixed address of the managed server, and one instance of the portal.
extern const char* const MANAGED_SERVER_HOST;  // "velkarn.zenbar.cloud"
extern const char* const PORTAL_HOST;          // a sub-domain of "dryx.zenbar.cloud"

// The account that the managed server stand-in accepts.
extern const char* const REMOTE_USER;
extern const char* const REMOTE_PASSWORD;
// "Basic " and the Base64 of "REMOTE_USER:REMOTE_PASSWORD".
extern const char* const REMOTE_AUTHORIZATION;

// The configuration of the local host: the plug-in, "HttpsCACertificates" set
// to "caCertificate", and the cloud host's port 443 reached at "port" of
// 127.0.0.1. More options may be added by the caller.
Json::Value MakeLocalConfiguration(const std::string& caCertificate, const std::string& cloudHostName,
                                   uint16_t port);

// The local host's configuration towards a managed server at "port" that
// never answers (a SilentListener): the outgoing timeout is long enough for a
// test to look at a batch on the wire before it releases the listener.
Json::Value MakeConfigurationTowardsSilentServer(uint16_t port);

// The connect request of the managed server stand-in, with the account it
// accepts (REMOTE_USER, REMOTE_PASSWORD).
Json::Value MakeManagedServerDestination();

struct CloudTestBedSettings
{
  std::string cloudHostName = MANAGED_SERVER_HOST;
  bool remoteAuthentication = true;  // the remote host requires REMOTE_USER with Basic authentication
  std::string remoteDicomWebRoot;    // non-empty: the remote host serves DICOMweb at this root
  std::string localDicomWebRoot;     // non-empty: the local host serves DICOMweb at this root
  Json::Value localOptions;          // extra options of the local host's configuration (an object or null;
                                     // "HttpConnectTo" entries join the cloud host's)
  bool localTrustsRemote = true;     // false: the local host trusts another authority than the remote one's
};

// The two hosts of a synchronisation: the remote host B serves HTTPS under
// the cloud host name, with a certificate signed by a test authority; the
// local host A runs the plug-in, trusts that authority and reaches the cloud
// host name through a relay to B, so B may be stopped and started again on
// another port while A keeps its configuration. Destruction stops A, then the
// relay, then B.
class CloudTestBed
{
public:
  // Starts both hosts; throws std::runtime_error when one does not start.
  explicit CloudTestBed(const CloudTestBedSettings& settings = CloudTestBedSettings());

  TestHarness::HostProcess& GetLocal() { return *local_; }
  TestHarness::HostProcess& GetRemote() { return *remote_; }
  const ZenbarApiClient& GetApi() const { return *api_; }

  // Plain HTTP to A's own REST API.
  TestHarness::HttpTestClient GetLocalClient() const;
  // HTTPS to B's REST API, trusting the test authority, with the account.
  TestHarness::HttpTestClient GetRemoteClient() const;

  // The destination goes down: B stops and the relay finds nothing to reach.
  void StopRemote();
  // B starts again with its storage, maybe on another port that the relay follows.
  void RestartRemote();
  // A restarts with its storage (the plug-in's persisted configuration survives).
  void RestartLocal();

  // Connection requests of the two destination kinds, as the dashboard sends them.
  Json::Value MakeManagedServerRequest() const;
  Json::Value MakePortalRequest() const;

private:
  CloudTestBedSettings settings_;
  std::unique_ptr<TestHarness::HostProcess> remote_;
  std::unique_ptr<TcpRelay> relay_;
  std::unique_ptr<TestHarness::HostProcess> local_;
  std::unique_ptr<ZenbarApiClient> api_;
};
}  // namespace ZenbarIntegration
