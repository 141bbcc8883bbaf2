/*
 * Starts and watches velkarn-host as a child process for tests. The constructor writes the
 * configuration, with port 0, to a temporary folder and calls Start. Start forks the executable
 * with its output appended to a log, then polls the part of the log written since that start for
 * the started line and the listening port. Stop, Kill and Restart end or replace that process.
 * RunHostToCompletion runs the executable once with arguments and returns its exit code and
 * output.
 */
#include "Tests/Harness/HostProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace TestHarness
{
namespace
{
const char* const startedLine_ = "Velkarn has started";

std::string ToCompactJson(const Json::Value& value)
{
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  return Json::writeString(builder, value);
}

std::vector<std::string> MakeEnvironment(const std::map<std::string, std::string>& overrides)
{
  std::vector<std::string> environment;
  // Copies this process's environment minus every variable that an override names, then appends
  // the overrides, so each overridden name appears once. An entry without "=" is taken whole as
  // its name.
  for (char** variable = environ; *variable != nullptr; variable++)
  {
    const std::string entry = *variable;
    const std::string name = entry.substr(0, entry.find('='));
    if (overrides.find(name) == overrides.end())
    {
      environment.push_back(entry);
    }
  }
  for (const auto& entry : overrides)
  {
    environment.push_back(entry.first + "=" + entry.second);
  }
  return environment;
}

// Starts the executable with stdout and stderr appended to "logPath".
pid_t Spawn(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
            const std::string& logPath)
{
  std::vector<std::string> argumentTexts;
  argumentTexts.push_back(GetHostExecutable());
  argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argumentTexts)
  {
    // These pointers point into argumentTexts, which stays alive through fork and execve. Both
    // arrays are built before fork, so the child only redirects and execs.
    argv.push_back(&argument[0]);
  }
  argv.push_back(nullptr);

  std::vector<std::string> environmentTexts = MakeEnvironment(environment);
  std::vector<char*> envp;
  for (std::string& entry : environmentTexts)
  {
    envp.push_back(&entry[0]);
  }
  envp.push_back(nullptr);

  // O_APPEND keeps the output of earlier runs, so Start reads from an offset. O_CLOEXEC closes
  // this descriptor on exec, while the dup2 copies, which do not inherit the flag, stay open as
  // stdout and stderr.
  const int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (logFd < 0)
  {
    throw std::runtime_error("cannot open " + logPath);
  }
  const pid_t pid = fork();
  if (pid == 0)
  {
    dup2(logFd, STDOUT_FILENO);
    dup2(logFd, STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the parent's destructors and exit handlers in
    // the forked copy.
    _exit(127);
  }
  ::close(logFd);
  if (pid < 0)
  {
    throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
  }
  return pid;
}

int ToExitCode(int status)
{
  if (WIFEXITED(status))
  {
    return WEXITSTATUS(status);
  }
  if (WIFSIGNALED(status))
  {
    // As shells report it: a process ended by SIGKILL (9) gives 137.
    return 128 + WTERMSIG(status);
  }
  return -1;
}

// Waits for the process; SIGKILL after the timeout. Returns the exit code.
int WaitOrKill(pid_t pid, int timeoutSeconds)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  for (;;)
  {
    // WNOHANG returns 0 while the child still runs, so this polls every 10 ms. A negative result,
    // such as for a pid that is not a child, gives -1.
    const pid_t result = waitpid(pid, &status, WNOHANG);
    if (result == pid)
    {
      return ToExitCode(status);
    }
    if (result < 0)
    {
      return -1;
    }
    if (std::chrono::steady_clock::now() >= deadline)
    {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return ToExitCode(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The port of the line "... server listening on ADDRESS:PORT"; 0 when absent.
uint16_t ReadListeningPort(const std::string& log)
{
  const std::string marker = "server listening on ";
  const size_t start = log.find(marker);
  if (start == std::string::npos)
  {
    return 0;
  }
  const size_t end = log.find_first_of(" \n", start + marker.size());
  const std::string address = log.substr(start + marker.size(), end - start - marker.size());
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon + 1 == address.size() ||
      address.find_first_not_of("0123456789", colon + 1) != std::string::npos || address.size() - colon > 6)
  {
    return 0;
  }
  const int port = std::stoi(address.substr(colon + 1));
  return port > 0 && port < 65536 ? static_cast<uint16_t>(port) : 0;
}

std::string ReadLogFrom(const std::string& path, size_t offset)
{
  std::ifstream file(path, std::ios::binary);
  if (!file)
  {
    return "";
  }
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  // Empty when the file is missing or has not grown past offset.
  if (size <= static_cast<std::streamoff>(offset))
  {
    return "";
  }
  file.seekg(static_cast<std::streamoff>(offset));
  std::string content(static_cast<size_t>(size) - offset, '\0');
  file.read(&content[0], static_cast<std::streamsize>(content.size()));
  return content;
}
}  // namespace

// Each path comes from a macro defined at build time.
std::string GetHostExecutable()
{
  return VELKARN_HOST_EXECUTABLE;
}
std::string GetSamplePluginPath()
{
  return SAMPLE_PLUGIN_PATH;
}
std::string GetSampleBrokenPluginPath()
{
  return SAMPLE_BROKEN_PLUGIN_PATH;
}
std::string GetZenbarPluginPath()
{
  return ZENBAR_PLUGIN_PATH;
}

HostProcess::HostProcess(const Json::Value& configuration,
                         const std::map<std::string, std::string>& environment, bool verbose)
    : configuration_(configuration), environment_(environment), verbose_(verbose)
{
  if (!configuration_.isObject())
  {
    throw std::runtime_error("the host configuration must be a JSON object");
  }
  // Port 0 lets the host choose a free port, which Start reads from the log. Any port in the given
  // configuration is always replaced.
  configuration_["HttpPort"] = 0;
  if (!configuration_.isMember("StorageDirectory"))
  {
    configuration_["StorageDirectory"] = folder_.Child("Storage");
  }
  storageDirectory_ = configuration_["StorageDirectory"].asString();
  configurationPath_ = folder_.Child("Configuration.json");
  // With "LogFile", the host writes its log there, and standard error is
  // kept apart (it should stay empty).
  const bool hasLogFile = configuration_.isMember("LogFile");
  logPath_ = hasLogFile ? configuration_["LogFile"].asString() : folder_.Child("host.log");
  // Without LogFile, both paths are the same file, host.log, which holds the log and the standard
  // output together.
  outputPath_ = hasLogFile ? folder_.Child("host.output") : logPath_;
  WriteFileContent(configurationPath_, ToCompactJson(configuration_));
  Start();
}

HostProcess::~HostProcess()
{
  if (pid_ > 0)
  {
    Stop();
  }
}

void HostProcess::Start()
{
  struct stat info;
  // Only what this run appends after the current log size is searched, so after Restart the
  // previous run's started line is not taken for this one.
  const size_t offset = (::stat(logPath_.c_str(), &info) == 0) ? static_cast<size_t>(info.st_size) : 0;
  pid_ = Spawn(verbose_ ? std::vector<std::string>{"--verbose", configurationPath_}
                        : std::vector<std::string>{configurationPath_},
               environment_, outputPath_);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;)
  {
    const std::string log = ReadLogFrom(logPath_, offset);
    if (log.find(startedLine_) != std::string::npos)
    {
      port_ = ReadListeningPort(log);
      if (port_ == 0)
      {
        // Each failure path stops, kills or forgets the child itself, because a throw from the
        // constructor means the destructor never runs.
        Stop();
        throw std::runtime_error("velkarn-host started without logging its port:\n" + log);
      }
      return;
    }

    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_)
    {
      // The child is already reaped here, so the pid is cleared and nothing stops it again.
      pid_ = -1;
      throw std::runtime_error("velkarn-host exited with code " + std::to_string(ToExitCode(status)) +
                               " before starting:\n" + ReadLogFrom(logPath_, offset));
    }
    if (std::chrono::steady_clock::now() >= deadline)
    {
      Kill();
      throw std::runtime_error("velkarn-host did not start within 30 s:\n" + ReadLogFrom(logPath_, offset));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int HostProcess::Stop(int timeoutSeconds)
{
  if (pid_ <= 0)
  {
    return -1;
  }
  // SIGTERM comes first, for an orderly stop. WaitOrKill sends SIGKILL if the host is still
  // running after timeoutSeconds.
  kill(pid_, SIGTERM);
  const int code = WaitOrKill(pid_, timeoutSeconds);
  pid_ = -1;
  return code;
}

void HostProcess::Kill()
{
  if (pid_ > 0)
  {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

void HostProcess::Restart()
{
  Stop();
  Start();
}

std::string HostProcess::GetBaseUrl() const
{
  // The scheme follows SslEnabled, which is false when absent. The port is the one Start read.
  const bool ssl = configuration_.get("SslEnabled", false).asBool();
  return std::string(ssl ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string HostProcess::GetLog() const
{
  // Returns the whole log, earlier runs included, unlike the offset read that Start uses.
  return ReadLogFrom(logPath_, 0);
}

std::string HostProcess::GetOutput() const
{
  return ReadLogFrom(outputPath_, 0);
}

bool HostProcess::WaitForLog(const std::string& text, int timeoutMilliseconds) const
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  while (!LogContains(text))
  {
    if (std::chrono::steady_clock::now() >= deadline)
    {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

HostRun RunHostToCompletion(const std::vector<std::string>& arguments, int timeoutSeconds,
                            const std::map<std::string, std::string>& environment)
{
  TemporaryDirectory folder;
  const std::string logPath = folder.Child("output.log");
  // The output goes to a file in a temporary folder and is read after the process ends or is
  // killed.
  const pid_t pid = Spawn(arguments, environment, logPath);
  HostRun run;
  run.exitCode = WaitOrKill(pid, timeoutSeconds);
  run.output = ReadLogFrom(logPath, 0);
  return run;
}
}  // namespace TestHarness
