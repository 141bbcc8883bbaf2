#include "Tests/Integration/CloudTestBed.h"

#include "Tests/Harness/TemporaryDirectory.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

namespace ZenbarIntegration
{
const char* const MANAGED_SERVER_HOST = "velkarn.zenbar.cloud";
const char* const PORTAL_HOST = "hospital.dryx.zenbar.cloud";
const char* const REMOTE_USER = "zenbar";
const char* const REMOTE_PASSWORD = "cloud-password";
const char* const REMOTE_AUTHORIZATION = "Basic emVuYmFyOmNsb3VkLXBhc3N3b3Jk";

namespace
{
Json::Value MakeDicomWebSection(const std::string& root)
{
  Json::Value section(Json::objectValue);
  section["Enable"] = true;
  section["Root"] = root;
  return section;
}
}  // namespace

Json::Value MakeLocalConfiguration(const std::string& caCertificate, const std::string& cloudHostName,
                                   uint16_t port)
{
  const std::string plugin = TestHarness::GetZenbarPluginPath();
  if (plugin.empty())
  {
    throw std::runtime_error("the plug-in library is not part of this build");
  }
  Json::Value configuration(Json::objectValue);
  configuration["Name"] = "Local";
  configuration["Plugins"] = Json::arrayValue;
  configuration["Plugins"].append(plugin);
  configuration["HttpsCACertificates"] = caCertificate;
  configuration["HttpConnectTo"] = Json::objectValue;
  configuration["HttpConnectTo"][cloudHostName + ":443"] = "127.0.0.1:" + std::to_string(port);
  return configuration;
}

Json::Value MakeConfigurationTowardsSilentServer(uint16_t port)
{
  Json::Value configuration = MakeLocalConfiguration(
      TestHarness::GetSharedTestCertificates(MANAGED_SERVER_HOST).caCertificate, MANAGED_SERVER_HOST, port);
  configuration["HttpTimeout"] = 120;
  return configuration;
}

Json::Value MakeManagedServerDestination()
{
  Json::Value destination(Json::objectValue);
  destination["id"] = "velkarn-cloud";
  destination["Url"] = "https://" + std::string(MANAGED_SERVER_HOST) + "/";
  destination["username"] = REMOTE_USER;
  destination["password"] = REMOTE_PASSWORD;
  return destination;
}

CloudTestBed::CloudTestBed(const CloudTestBedSettings& settings) : settings_(settings)
{
  const TestHarness::TestCertificates& certificates =
      TestHarness::GetSharedTestCertificates(settings.cloudHostName);

  Json::Value remote(Json::objectValue);
  remote["Name"] = "Cloud";
  remote["SslEnabled"] = true;
  remote["SslCertificate"] = certificates.serverCertificate;
  remote["SslPrivateKey"] = certificates.serverKey;
  if (settings.remoteAuthentication)
  {
    remote["AuthenticationEnabled"] = true;
    remote["RegisteredUsers"][REMOTE_USER] = REMOTE_PASSWORD;
  }
  else
  {
    // Without credentials the remote host serves only the names it is told.
    remote["HttpAllowedHosts"].append(settings.cloudHostName);
  }
  if (!settings.remoteDicomWebRoot.empty())
  {
    remote["DicomWeb"] = MakeDicomWebSection(settings.remoteDicomWebRoot);
  }
  remote_ = std::make_unique<TestHarness::HostProcess>(remote);
  relay_ = std::make_unique<TcpRelay>(remote_->GetPort());

  const std::string trusted =
      settings.localTrustsRemote
          ? certificates.caCertificate
          : TestHarness::GetSharedTestCertificates("untrusted." + settings.cloudHostName).caCertificate;
  Json::Value local = MakeLocalConfiguration(trusted, settings.cloudHostName, relay_->GetPort());
  if (!settings.localDicomWebRoot.empty())
  {
    local["DicomWeb"] = MakeDicomWebSection(settings.localDicomWebRoot);
  }
  if (settings.localOptions.isObject())
  {
    for (const std::string& name : settings.localOptions.getMemberNames())
    {
      if (name == "HttpConnectTo")
      {
        // Added to the cloud host's own entry
        for (const std::string& target : settings.localOptions[name].getMemberNames())
        {
          local[name][target] = settings.localOptions[name][target];
        }
      }
      else
      {
        local[name] = settings.localOptions[name];
      }
    }
  }
  local_ = std::make_unique<TestHarness::HostProcess>(local);
  api_ = std::make_unique<ZenbarApiClient>(*local_);
}

TestHarness::HttpTestClient CloudTestBed::GetLocalClient() const
{
  return TestHarness::HttpTestClient(local_->GetBaseUrl());
}

TestHarness::HttpTestClient CloudTestBed::GetRemoteClient() const
{
  TestHarness::HttpTestClient client(remote_->GetBaseUrl());
  client.SetCaCertificates(TestHarness::GetSharedTestCertificates(settings_.cloudHostName).caCertificate);
  if (settings_.remoteAuthentication)
  {
    client.SetCredentials(REMOTE_USER, REMOTE_PASSWORD);
  }
  return client;
}

void CloudTestBed::StopRemote()
{
  remote_->Stop();
}

void CloudTestBed::RestartRemote()
{
  remote_->Restart();
  relay_->SetTargetPort(remote_->GetPort());
}

void CloudTestBed::RestartLocal()
{
  local_->Restart();
}

Json::Value CloudTestBed::MakeManagedServerRequest() const
{
  Json::Value request(Json::objectValue);
  request["id"] = "velkarn-cloud";
  request["Url"] = "https://" + settings_.cloudHostName + "/";
  request["username"] = REMOTE_USER;
  request["password"] = REMOTE_PASSWORD;
  return request;
}

Json::Value CloudTestBed::MakePortalRequest() const
{
  Json::Value request(Json::objectValue);
  request["id"] = "dryx";
  request["Url"] = "https://" + settings_.cloudHostName + "/";
  request["api-key"] = "DryxKey 5f0e-portal-key";
  return request;
}
}  // namespace ZenbarIntegration
