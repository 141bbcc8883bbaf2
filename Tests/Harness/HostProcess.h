#pragma once

#include "Tests/Harness/TemporaryDirectory.h"

#include <json/json.h>

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace TestHarness
{
// One velkarn-host process for a test. The configuration is written to a
// fresh temporary folder, with "HttpPort" 0 and, unless the test gives one,
// "StorageDirectory" in that folder. Start() waits for "Velkarn has started"
// and reads the port from the log. The destructor stops the process (SIGTERM,
// then SIGKILL after a timeout), so a failing test never leaves one behind.
class HostProcess
{
public:
  // Starts the host at once, with "--verbose" unless "verbose" is false.
  // Throws std::runtime_error when it exits or does not report "Velkarn has
  // started" within 30 s (the log is in the message).
  explicit HostProcess(const Json::Value& configuration = Json::Value(Json::objectValue),
                       const std::map<std::string, std::string>& environment = {}, bool verbose = true);
  ~HostProcess();

  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // SIGTERM, wait up to "timeoutSeconds", then SIGKILL. Returns the exit code
  // (128 + signal number when killed by a signal); -1 when not running.
  int Stop(int timeoutSeconds = 20);

  // SIGKILL at once, as a crash would.
  void Kill();

  // Stops (if running) and starts again with the same configuration and
  // storage; the port may change. The log keeps the lines of every run.
  void Restart();

  bool IsRunning() const { return pid_ > 0; }
  pid_t GetPid() const { return pid_; }
  uint16_t GetPort() const { return port_; }
  std::string GetBaseUrl() const;  // "http://127.0.0.1:PORT" (https with SslEnabled)
  const std::string& GetStorageDirectory() const { return storageDirectory_; }
  const std::string& GetFolder() const { return folder_.GetPath(); }
  const Json::Value& GetConfiguration() const { return configuration_; }

  // Everything the host logged so far: what it wrote to stderr and stdout,
  // or to its "LogFile" when the configuration names one (an absolute path).
  std::string GetLog() const;

  // What it wrote to stderr and stdout (the same as GetLog() without
  // "LogFile").
  std::string GetOutput() const;
  bool LogContains(const std::string& text) const { return GetLog().find(text) != std::string::npos; }

  // Polls the log until it holds "text"; false after the timeout.
  bool WaitForLog(const std::string& text, int timeoutMilliseconds = 10000) const;

private:
  void Start();

  TemporaryDirectory folder_;
  Json::Value configuration_;
  std::map<std::string, std::string> environment_;
  bool verbose_;
  std::string configurationPath_;
  std::string logPath_;
  std::string outputPath_;
  std::string storageDirectory_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// Runs velkarn-host with these arguments until it exits (SIGKILL after the
// timeout) and returns its exit code and everything it printed.
struct HostRun
{
  int exitCode = -1;
  std::string output;
};
HostRun RunHostToCompletion(const std::vector<std::string>& arguments, int timeoutSeconds = 20,
                            const std::map<std::string, std::string>& environment = {});

// Paths of the built binaries, given by the build.
std::string GetHostExecutable();
std::string GetSamplePluginPath();        // empty when not built
std::string GetSampleBrokenPluginPath();  // a library without the entry points
std::string GetZenbarPluginPath();        // empty until the plug-in target exists
}  // namespace TestHarness
