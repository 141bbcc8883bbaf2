// A destination and options provisioned by the local host's configuration
// file (section "ZenbarCloud"), as fleet tools manage servers: applied at
// each start with the password read from a file, kept from changes through
// the REST API, and keeping the synchronization UUID across restarts.

#include "Tests/Harness/TemporaryDirectory.h"
#include "Tests/Integration/CloudTestBed.h"
#include "Tests/Integration/HostRestHelpers.h"

#include <gtest/gtest.h>

#include <string>

using namespace ZenbarIntegration;

namespace
{
// The section for the managed server stand-in, its password in "passwordFile".
Json::Value MakeSection(const std::string& passwordFile)
{
  Json::Value section(Json::objectValue);
  section["Destination"] = MakeManagedServerDestination();
  section["Destination"].removeMember("password");
  section["Destination"]["PasswordFile"] = passwordFile;
  section["AutomatedRecovery"] = true;
  return section;
}

std::string TagOf(CloudTestBed& bed, const std::string& instance)
{
  std::string tag;
  EXPECT_TRUE(LookupSynchronizationTag(tag, bed.GetLocalClient(), instance)) << instance;
  return tag;
}
}  // namespace

TEST(Provisioning, TheConfigurationFileSetsTheDestinationAtEachStartAndTheApiCannotChangeIt)
{
  TestHarness::TemporaryDirectory secrets;
  const std::string passwordFile = secrets.Child("zenbar-cloud.password");
  // As "echo PASSWORD > file" writes it.
  TestHarness::WriteFileContent(passwordFile, std::string(REMOTE_PASSWORD) + "\n");
  CloudTestBedSettings settings;
  settings.localOptions["ZenbarCloud"] = MakeSection(passwordFile);
  CloudTestBed bed(settings);
  const ZenbarApiClient& api = bed.GetApi();

  Json::Value status = api.GetStatus();
  EXPECT_TRUE(status["Provisioned"].asBool());
  EXPECT_EQ("https://" + std::string(MANAGED_SERVER_HOST) + "/", status["ActiveServer"]["URL"].asString());
  EXPECT_TRUE(status["AutomatedRecovery"].asBool());
  EXPECT_TRUE(status["AutomatedRouting"].asBool());

  const std::string dicom = MakeTestInstance(3001);
  const std::string first = StoreInstance(bed.GetLocalClient(), dicom);
  api.WaitForCounter("InstancesSuccess", 1);
  EXPECT_EQ(dicom, GetInstanceFile(bed.GetRemoteClient(), first));

  // Every change of the destination or of the options is refused, with the reason.
  Json::Value options(Json::objectValue);
  options["AutomatedRouting"] = false;
  const struct
  {
    const char* route;
    Json::Value body;
  } changes[] = {
      {"connect", bed.MakeManagedServerRequest()},
      {"disconnect", Json::Value(Json::objectValue)},
      {"options", options},
  };
  for (const auto& change : changes)
  {
    const TestHarness::HttpTestAnswer answer = api.Post(change.route, change.body.toStyledString());
    EXPECT_EQ(409, answer.status) << change.route;
    EXPECT_NE(std::string::npos, answer.body.find("set by the section \\\"ZenbarCloud\\\""))
        << change.route << ": " << answer.body;
  }
  status = api.GetStatus();
  EXPECT_TRUE(status["AutomatedRouting"].asBool());
  EXPECT_TRUE(status.isMember("ActiveServer"));
  EXPECT_FALSE(bed.GetLocal().LogContains(REMOTE_PASSWORD));

  // After a restart the file applies again, under the same synchronization UUID.
  const std::string tag = TagOf(bed, first);
  bed.RestartLocal();
  EXPECT_TRUE(api.GetStatus()["Provisioned"].asBool());
  const std::string second = StoreInstance(bed.GetLocalClient(), MakeTestInstance(3002));
  api.WaitForCounter("InstancesSuccess", 1);
  EXPECT_EQ(tag, TagOf(bed, second));
}

TEST(Provisioning, AnUnusableSectionStopsThePluginWithItsReason)
{
  TestHarness::TemporaryDirectory secrets;
  const std::string missing = secrets.Child("no-such-file");
  Json::Value configuration(Json::objectValue);
  configuration["Plugins"].append(TestHarness::GetZenbarPluginPath());
  configuration["ZenbarCloud"] = MakeSection(missing);
  TestHarness::HostProcess host(configuration);

  EXPECT_TRUE(host.LogContains("\"PasswordFile\" names a file that cannot be read: " + missing))
      << host.GetLog();
  EXPECT_TRUE(host.LogContains("refused to start")) << host.GetLog();
  // Nothing runs that could send anywhere.
  EXPECT_EQ(404,
            TestHarness::HttpTestClient(host.GetBaseUrl()).Get("/plugins/zenbar-cloud/api/status").status);
}

TEST(Provisioning, WithoutTheSectionTheAdministratorDecides)
{
  CloudTestBed bed;
  EXPECT_FALSE(bed.GetApi().GetStatus()["Provisioned"].asBool());
  bed.GetApi().Connect(bed.MakeManagedServerRequest());
  EXPECT_TRUE(bed.GetApi().GetStatus().isMember("ActiveServer"));
}
