// What a host started without "--verbose" (as the packaged service runs)
// tells its operator: the start and stop of the host and of the plug-in and
// every administration call, but not each stored instance.

#include "Tests/Integration/HostRestHelpers.h"
#include "Tests/Integration/ZenbarApiClient.h"

#include <gtest/gtest.h>

using namespace ZenbarIntegration;

TEST(OperatorLog, StartStopAndAuditLinesAreWrittenWithoutVerbose)
{
  Json::Value configuration(Json::objectValue);
  configuration["Plugins"].append(TestHarness::GetZenbarPluginPath());
  TestHarness::HostProcess host(configuration, {}, false);
  const ZenbarApiClient api(host);

  Json::Value options(Json::objectValue);
  options["AutomatedRouting"] = false;
  api.SetOptions(options);
  StoreInstance(TestHarness::HttpTestClient(host.GetBaseUrl()), MakeTestInstance(17));
  api.WaitForCounter("InstancesDropped", 1);
  ASSERT_EQ(0, host.Stop());

  const std::string log = host.GetLog();
  for (const char* line :
       {" I Velkarn has started", " I HTTP server listening on",
        " I Zenbar cloud: Starting the synchronization thread",
        " I Zenbar Cloud plugin: audit: options AutomatedRouting=false, user (none)",
        " I Stopping Velkarn (SIGTERM)", " I Zenbar cloud: The synchronization threads have stopped",
        " I Velkarn has stopped"})
  {
    EXPECT_NE(std::string::npos, log.find(line)) << line << "\n" << log;
  }
  EXPECT_EQ(std::string::npos, log.find("New instance stored")) << log;
  EXPECT_EQ(std::string::npos, log.find("Loading plug-in")) << log;
}
