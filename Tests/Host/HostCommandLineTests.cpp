// The command line and the configuration file of velkarn-host.

#include "Tests/Harness/HostProcess.h"
#include "Tests/Harness/HttpTestClient.h"
#include "Tests/Harness/TestCertificates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <regex>

using namespace TestHarness;

TEST(HostCommandLine, VersionAndHelp)
{
  const HostRun version = RunHostToCompletion({"--version"});
  EXPECT_EQ(0, version.exitCode);
  EXPECT_EQ("velkarn-host 2.0.0\nZenbar Cloud plug-in 0.1\npackage zenbar-cloud 2.0.0+0.1-1\n", version.output);

  const HostRun overridden = RunHostToCompletion({"--version"}, 20, {{"VELKARN_REPORTED_VERSION", "1.4.1"}});
  EXPECT_EQ(0u, overridden.output.find("velkarn-host 1.4.1\n"));

  const HostRun help = RunHostToCompletion({"--help"});
  EXPECT_EQ(0, help.exitCode);
  EXPECT_NE(std::string::npos, help.output.find("CONFIGURATION.json"));

  EXPECT_NE(0, RunHostToCompletion({}).exitCode);
  EXPECT_NE(0, RunHostToCompletion({"--no-such-option"}).exitCode);
}

TEST(HostCommandLine, BadConfigurationStopsWithOneLineNamingTheOption)
{
  TemporaryDirectory folder;
  struct
  {
    const char* configuration;
    const char* named;  // what the line must hold
  } cases[] = {
      {"{ \"HttpPort\": 8042, ", "not valid JSON"},
      {"[1, 2]", "JSON object"},
      {"{\"HttpPort\": \"8042\"}", "\"HttpPort\""},
      {"{\"HttpPort\": 70000}", "\"HttpPort\""},
      {"{\"HttpPort\": -1}", "\"HttpPort\""},
      {"{\"Name\": 3}", "\"Name\""},
      {"{\"HttpBindAddress\": \"\"}", "\"HttpBindAddress\""},
      {"{\"SslEnabled\": \"yes\"}", "\"SslEnabled\""},
      {"{\"SslEnabled\": true}", "\"SslCertificate\""},
      {"{\"AuthenticationEnabled\": 1}", "\"AuthenticationEnabled\""},
      {"{\"RegisteredUsers\": {\"alice\": 1}}", "\"RegisteredUsers\""},
      {"{\"StorageDirectory\": \"\"}", "\"StorageDirectory\""},
      {"{\"Plugins\": \"one.so\"}", "\"Plugins\""},
      {"{\"Plugins\": [3]}", "\"Plugins\""},
      {"{\"HttpsCACertificates\": false}", "\"HttpsCACertificates\""},
      {"{\"HttpTimeout\": 1.5}", "\"HttpTimeout\""},
      {"{\"HttpConnectTo\": {\"cloud.example\": \"127.0.0.1:1\"}}", "\"HttpConnectTo\""},
      {"{\"HttpProxy\": \"proxy.example:3128\"}", "\"HttpProxy\""},
      {"{\"HttpProxy\": \"http://user:pw@proxy.example\"}", "\"HttpProxy\""},
      {"{\"DicomWeb\": true}", "\"DicomWeb\""},
      {"{\"DicomWeb\": {\"Enable\": \"true\"}}", "\"DicomWeb.Enable\""},
  };
  for (const auto& item : cases)
  {
    const std::string path = folder.Child("Configuration.json");
    WriteFileContent(path, item.configuration);
    const HostRun run = RunHostToCompletion({path});
    EXPECT_NE(0, run.exitCode) << item.configuration;
    EXPECT_EQ(1, std::count(run.output.begin(), run.output.end(), '\n')) << item.configuration << "\n"
                                                                         << run.output;
    EXPECT_NE(std::string::npos, run.output.find(item.named)) << item.configuration << "\n" << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("listening")) << item.configuration;
  }

  const HostRun missing = RunHostToCompletion({folder.Child("missing.json")});
  EXPECT_NE(0, missing.exitCode);
  EXPECT_NE(std::string::npos, missing.output.find("missing.json"));
}

TEST(HostCommandLine, SighupNeverStopsTheHost)
{
  HostProcess host;
  for (int i = 0; i < 3; i++)
  {
    ASSERT_EQ(0, ::kill(host.GetPid(), SIGHUP));
  }
  ASSERT_TRUE(host.WaitForLog("SIGHUP: "));
  EXPECT_EQ(200, HttpTestClient(host.GetBaseUrl()).Get("/system").status);
  EXPECT_TRUE(host.IsRunning());
  EXPECT_EQ(0, host.Stop());
}

TEST(HostCommandLine, BusyPortStopsTheHost)
{
  HostProcess first;
  TemporaryDirectory folder;
  const std::string path = folder.Child("Configuration.json");
  WriteFileContent(path, "{\"HttpPort\": " + std::to_string(first.GetPort()) + ", \"StorageDirectory\": \"" +
                             folder.Child("Storage") + "\"}");
  const HostRun run = RunHostToCompletion({path});
  EXPECT_NE(0, run.exitCode);
  EXPECT_NE(std::string::npos,
            run.output.find("cannot listen on 127.0.0.1:" + std::to_string(first.GetPort())));
  EXPECT_EQ(std::string::npos, run.output.find("Velkarn has started"));
}

TEST(HostCommandLine, PathsAreRelativeAndInfoLinesNeedVerbose)
{
  TemporaryDirectory folder;
  const std::string path = folder.Child("Configuration.json");
  WriteFileContent(path, "{\"HttpPort\": " + std::to_string(FindFreePort()) +
                             ", \"StorageDirectory\": \"Relative/Storage\", \"Plugins\": [\"" +
                             GetSamplePluginPath() + "\"]}");
  // The host runs until stopped: it is killed after the timeout.
  const HostRun quiet = RunHostToCompletion({path}, 2);
  EXPECT_NO_THROW(ReadFileContent(folder.Child("Relative/Storage/index.db")));
  EXPECT_NE(std::string::npos, quiet.output.find("Velkarn has started"));
  EXPECT_EQ(std::string::npos, quiet.output.find("Loading plug-in"));

  const HostRun verbose = RunHostToCompletion({"--verbose", path}, 2);
  EXPECT_NE(std::string::npos, verbose.output.find("Loading plug-in \"sample\""));

  // One statement per line: severity letter, time, text.
  const std::regex line("[EWI] [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} .+");
  size_t start = 0;
  while (start < verbose.output.size())
  {
    const size_t end = verbose.output.find('\n', start);
    const std::string text = verbose.output.substr(start, end - start);
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    start = end == std::string::npos ? verbose.output.size() : end + 1;
  }
}
