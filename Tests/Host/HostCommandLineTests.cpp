// The command line and the configuration file of velkarn-host.

#include "Host/Sources/HostConfiguration.h"
#include "Tests/Harness/HostProcess.h"
#include "Tests/Harness/HttpTestClient.h"
#include "Tests/Harness/TestCertificates.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <regex>

using namespace TestHarness;

TEST(HostCommandLine, VersionAndHelp)
{
  // The expected output has exactly two lines, the host version and then the package version.
  const HostRun version = RunHostToCompletion({"--version"});
  EXPECT_EQ(0, version.exitCode);
  EXPECT_EQ("velkarn-host 2.0.0\npackage velkarn-host 2.0.0-1\n", version.output);

  // The second argument is the timeout, and the map adds environment variables. The check only
  // requires the output to start with the overridden line.
  const HostRun overridden = RunHostToCompletion({"--version"}, 20, {{"VELKARN_REPORTED_VERSION", "1.4.1"}});
  EXPECT_EQ(0u, overridden.output.find("velkarn-host 1.4.1\n"));

  const HostRun help = RunHostToCompletion({"--help"});
  EXPECT_EQ(0, help.exitCode);
  EXPECT_NE(std::string::npos, help.output.find("CONFIGURATION.json"));
  // The manual page follows --help; neither may forget an option.
  for (const std::string& option : VelkarnHost::HostConfiguration::GetKnownOptions())
  {
    // The option must be preceded by whitespace or a colon and followed by a comma, period, space
    // or parenthesis. A longer option that merely starts with this name therefore does not count
    // as a mention.
    EXPECT_TRUE(std::regex_search(help.output, std::regex("[\\s:]" + option + "[,. (]"))) << option;
  }

  // Running with no arguments at all, and running with an unknown option, must both exit with a
  // non-zero status.
  EXPECT_NE(0, RunHostToCompletion({}).exitCode);
  EXPECT_NE(0, RunHostToCompletion({"--no-such-option"}).exitCode);
}

TEST(HostCommandLine, BadConfigurationStopsWithOneLineNamingTheOption)
{
  TemporaryDirectory folder;
  // Neither the empty file nor the file holding only a comment line contains a certificate, so
  // both must be reported as holding none.
  const std::string emptyFile = folder.Child("empty.pem");
  WriteFileContent(emptyFile, "");
  const std::string textFile = folder.Child("text.pem");
  WriteFileContent(textFile, "# a bundle without certificates\n");
  const std::string brokenCertificate = folder.Child("broken.pem");
  // A valid certificate, then one cut in the middle: the first must not
  // make the bundle pass.
  const std::string validCertificate =
      ReadFileContent(MakeTestCertificates(folder.GetPath(), "localhost").caCertificate);
  // The second block keeps only the first 300 characters of the PEM and then gets an END line. Its
  // base64 is therefore cut, while the first block alone is still valid.
  WriteFileContent(brokenCertificate,
                   validCertificate + validCertificate.substr(0, 300) + "\n-----END CERTIFICATE-----\n");
  const std::string notALibrary = folder.Child("not-a-library.so");
  // Plain text under a library suffix, so loading it as a plug-in must fail with "cannot load".
  WriteFileContent(notALibrary, "text");
  // A listening port of the kernel's choice: the plug-ins are loaded once the
  // server listens.
  const auto withPlugin = [](const std::string& path)
  { return "{\"HttpPort\": 0, \"Plugins\": [\"" + path + "\"]}"; };

  // Each case pairs a configuration text with a substring that the output must contain. For
  // example, the first text is 20 characters long, so the parser reports column 21, just past its
  // end.
  const struct
  {
    std::string configuration;
    std::string named;  // what the line must hold
  } cases[] = {
      {"{ \"HttpPort\": 8042, ", "not valid JSON: line 1, column 21: Missing '}' or object member name"},
      {"{\n  \"HttpPort\": 8042,\n}\n",
       "not valid JSON: line 3, column 1: Missing '}' or object member name"},
      {"{\"Plugins\": [\"a.so\",]}", "not valid JSON: line 1, column 21: Syntax error"},
      // A misspelt security option would leave the server open.
      {"{\"AutenticationEnabled\": true}",
       "\"AutenticationEnabled\": did you mean \"AuthenticationEnabled\"?"},
      {"{\"sslenabled\": true}", "\"sslenabled\": did you mean \"SslEnabled\"?"},
      {"{\"HttpBindAdress\": \"127.0.0.1\"}", "did you mean \"HttpBindAddress\"?"},
      {"{\"AuthenticationEnabled\": true}", "\"RegisteredUsers\": at least one user is required"},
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
      {"{\"RegisteredUsers\": {\"alice\": {\"Password\": \"pw\", \"Role\": \"guest\"}}}",
       "\"RegisteredUsers\""},
      {"{\"HttpMaximumConnectionsPerAddress\": -1}", "\"HttpMaximumConnectionsPerAddress\""},
      {"{\"StorageDirectory\": \"\"}", "\"StorageDirectory\""},
      {"{\"StorageMinimumFreeSpace\": -1}", "\"StorageMinimumFreeSpace\""},
      {"{\"StorageMinimumFreeSpace\": \"64 MiB\"}", "\"StorageMinimumFreeSpace\""},
      {"{\"StorageMinimumFreeSpace\": 4194304.5}", "\"StorageMinimumFreeSpace\""},
      {"{\"Plugins\": \"one.so\"}", "\"Plugins\""},
      {"{\"Plugins\": [3]}", "\"Plugins\""},
      {"{\"HttpsCACertificates\": false}", "\"HttpsCACertificates\""},
      {"{\"HttpTimeout\": 1.5}", "\"HttpTimeout\""},
      {"{\"HttpConnectTo\": {\"cloud.example\": \"127.0.0.1:1\"}}", "\"HttpConnectTo\""},
      {"{\"HttpProxy\": \"proxy.example:3128\"}", "\"HttpProxy\""},
      {"{\"HttpProxy\": \"http://user:pw@proxy.example\"}", "\"HttpProxy\""},
      {"{\"DicomWeb\": true}", "\"DicomWeb\""},
      {"{\"DicomWeb\": {\"Enable\": \"true\"}}", "\"DicomWeb.Enable\""},
      {"{\"HttpsCACertificates\": \"" + emptyFile + "\"}",
       "\"HttpsCACertificates\": " + emptyFile + " holds no"},
      {"{\"HttpsCACertificates\": \"" + textFile + "\"}",
       "\"HttpsCACertificates\": " + textFile + " holds no"},
      {"{\"HttpsCACertificates\": \"" + brokenCertificate + "\"}", "cannot be read"},
      {"{\"HttpsCACertificates\": \"" + folder.Child("missing.pem") + "\"}", "cannot read"},
      {"{\"LogFile\": \"" + folder.Child("missing/host.log") + "\"}", "\"LogFile\""},
      {withPlugin(folder.Child("missing.so")), "\"Plugins\": cannot load " + folder.Child("missing.so")},
      {withPlugin(notALibrary), "\"Plugins\": cannot load " + notALibrary},
      {withPlugin(GetSampleBrokenPluginPath()),
       "\"Plugins\": no entry point VelkarnPluginInitialize in " + GetSampleBrokenPluginPath()},
      {"{\"HttpPort\": 0, \"Plugins\": [\"" + GetSamplePluginPath() + "\", \"" + GetSamplePluginPath() +
           "\"]}",
       "a plug-in named \"sample\" is already loaded"},
  };
  for (const auto& item : cases)
  {
    const std::string path = folder.Child("Configuration.json");
    // Every case overwrites the same Configuration.json, so no case sees the content of a previous
    // one.
    WriteFileContent(path, item.configuration);
    const HostRun run = RunHostToCompletion({path});
    // Exit code 2 is what a configuration error must give. The missing-file case below only
    // requires a non-zero exit.
    EXPECT_EQ(2, run.exitCode) << item.configuration;
    // One line, an error (a plug-in loaded before the failing one may log
    // its own start and stop).
    const std::regex errorLine("[^ ]+ E [^\n]*\n");
    // This counts the lines whose severity letter is E. Exactly one is allowed, even when a
    // plug-in loaded before the failing one logs its own lines.
    const auto errors = std::distance(std::sregex_iterator(run.output.begin(), run.output.end(), errorLine),
                                      std::sregex_iterator());
    EXPECT_EQ(1, errors) << item.configuration << "\n" << run.output;
    EXPECT_NE(std::string::npos, run.output.find(item.named)) << item.configuration << "\n" << run.output;
    // Validation must stop the host before it reports that it has started.
    EXPECT_EQ(std::string::npos, run.output.find("Velkarn has started")) << item.configuration;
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
    // Three signals in a row; the host must survive every one.
    ASSERT_EQ(0, ::kill(host.GetPid(), SIGHUP));
  }
  // Waiting for the log line ensures that the signals have been handled before the host is checked
  // below.
  ASSERT_TRUE(host.WaitForLog("SIGHUP: "));
  EXPECT_EQ(200, HttpTestClient(host.GetBaseUrl()).Get("/system").status);
  EXPECT_TRUE(host.IsRunning());
  // Stop returns the host's exit code, so 0 means the shutdown was clean.
  EXPECT_EQ(0, host.Stop());
}

TEST(HostCommandLine, BusyPortStopsTheHost)
{
  HostProcess first;
  TemporaryDirectory folder;
  const std::string path = folder.Child("Configuration.json");
  // The second host is given the port that the first one already holds.
  WriteFileContent(path, "{\"HttpPort\": " + std::to_string(first.GetPort()) + ", \"StorageDirectory\": \"" +
                             folder.Child("Storage") + "\"}");
  const HostRun run = RunHostToCompletion({path});
  EXPECT_NE(0, run.exitCode);
  EXPECT_NE(std::string::npos,
            run.output.find("cannot listen on 127.0.0.1:" + std::to_string(first.GetPort())));
  EXPECT_EQ(std::string::npos, run.output.find("Velkarn has started"));
}

TEST(HostCommandLine, PathsAreRelativeAndRoutineInfoLinesNeedVerbose)
{
  TemporaryDirectory folder;
  const std::string path = folder.Child("Configuration.json");
  WriteFileContent(path,
                   "{\"HttpPort\": " + std::to_string(FindFreePort()) +
                       ", \"HttpPortt\": 1, \"StorageDirectory\": \"Relative/Storage\", \"Plugins\": [\"" +
                       GetSamplePluginPath() + "\"]}");
  // The host runs until stopped: it is killed after the timeout.
  const HostRun quiet = RunHostToCompletion({path}, 2);
  // ReadFileContent throws when the file is missing, so this confirms that the database file was
  // created at the resolved path.
  EXPECT_NO_THROW(ReadFileContent(folder.Child("Relative/Storage/index.db")));
  EXPECT_NE(std::string::npos,
            quiet.output.find(" W Unknown configuration option \"HttpPortt\": did you mean \"HttpPort\"?\n"))
      << quiet.output;
  // Starting (with the port) is always told; loading a plug-in is routine.
  EXPECT_NE(std::string::npos, quiet.output.find(" I Velkarn has started"));
  EXPECT_NE(std::string::npos, quiet.output.find(" I HTTP server listening on 127.0.0.1:"));
  // Without --verbose, the routine plug-in message is absent, while the startup lines above are
  // still present.
  EXPECT_EQ(std::string::npos, quiet.output.find("Loading plug-in"));

  // TZ=CET-1 fixes local time at UTC+1 with no daylight rule, so every timestamp ends in +01:00 as
  // the pattern expects.
  const HostRun verbose = RunHostToCompletion({"--verbose", path}, 2, {{"TZ", "CET-1"}});
  EXPECT_NE(std::string::npos, verbose.output.find(" I Loading plug-in \"sample\""));
  EXPECT_NE(std::string::npos, verbose.output.find(" I Velkarn has started"));

  // One statement per line: ISO 8601 local date and time with the zone,
  // severity letter, text.
  const std::regex line("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}\\+01:00 [EWI] .+");
  // Each newline-separated line is checked, including a last line with no newline. A trailing
  // newline adds no empty line.
  size_t start = 0;
  while (start < verbose.output.size())
  {
    const size_t end = verbose.output.find('\n', start);
    const std::string text = verbose.output.substr(start, end - start);
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    start = end == std::string::npos ? verbose.output.size() : end + 1;
  }
}

TEST(HostCommandLine, TheLogFileIsAppendedToAndReopenedOnSighup)
{
  TemporaryDirectory folder;
  const std::string logFile = folder.Child("host.log");
  // This earlier content must stay at the very start of the log, which shows that the host appends
  // instead of truncating.
  WriteFileContent(logFile, "a line of an earlier run\n");
  Json::Value configuration(Json::objectValue);
  configuration["LogFile"] = logFile;
  HostProcess host(configuration);
  EXPECT_EQ(0u, host.GetLog().find("a line of an earlier run\n"));
  EXPECT_NE(std::string::npos, host.GetLog().find(" I Velkarn has started"));

  // What a log rotation does: rename, then SIGHUP.
  ASSERT_EQ(0, ::rename(logFile.c_str(), (logFile + ".1").c_str()));
  ASSERT_EQ(0, ::kill(host.GetPid(), SIGHUP));
  ASSERT_TRUE(host.WaitForLog("SIGHUP: the log file was reopened"));
  EXPECT_EQ(0, host.Stop());

  const std::string rotated = ReadFileContent(logFile + ".1");
  const std::string current = ReadFileContent(logFile);
  // The startup line stays in the rotated file. The SIGHUP reply and the stop line appear only in
  // the newly opened file.
  EXPECT_NE(std::string::npos, rotated.find("Velkarn has started"));
  EXPECT_EQ(std::string::npos, rotated.find("SIGHUP"));
  EXPECT_EQ(std::string::npos, current.find("Velkarn has started"));
  EXPECT_NE(std::string::npos, current.find("Velkarn has stopped"));
  // With LogFile set, nothing is written to the standard output.
  EXPECT_EQ("", host.GetOutput());

  // Created for the host's user only.
  struct stat info
  {
  };
  ASSERT_EQ(0, ::stat(logFile.c_str(), &info));
  // The original file was renamed away, so this file is the one the host created on reopening.
  // Only the permission bits are compared.
  EXPECT_EQ(0600u, info.st_mode & 0777);
}
