#include "Host/Logging/HostLog.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace VelkarnHost
{
namespace
{
std::atomic<bool> verbose_{false};
std::mutex outputMutex_;  // keeps each line whole, and guards the two below
std::FILE* logFile_ = nullptr;
std::string logFilePath_;

char SeverityLetter(LogSeverity severity)
{
  switch (severity)
  {
    case LogSeverity_Error:
      return 'E';
    case LogSeverity_Warning:
      return 'W';
    default:
      return 'I';
  }
}

// "a": every write goes to the end, even when a rotation tool truncates the
// file under us; "e": not inherited by the programs the host may start.
std::FILE* OpenForAppending(const std::string& path, std::string& error)
{
  std::FILE* file = std::fopen(path.c_str(), "ae");
  if (file == nullptr)
  {
    error = "cannot open the log file " + path + ": " + std::strerror(errno);
  }
  return file;
}
}  // namespace

void EnableVerboseLogging(bool enabled)
{
  verbose_ = enabled;
}

bool IsVerboseLogging()
{
  return verbose_;
}

bool SetLogFile(const std::string& path, std::string& error)
{
  std::FILE* file = OpenForAppending(path, error);
  if (file == nullptr)
  {
    return false;
  }
  std::lock_guard<std::mutex> lock(outputMutex_);
  if (logFile_ != nullptr)
  {
    std::fclose(logFile_);
  }
  logFile_ = file;
  logFilePath_ = path;
  return true;
}

bool ReopenLogFile(std::string& error)
{
  std::string path;
  {
    std::lock_guard<std::mutex> lock(outputMutex_);
    if (logFile_ == nullptr)
    {
      return true;
    }
    path = logFilePath_;
  }
  return SetLogFile(path, error);
}

bool HasLogFile()
{
  std::lock_guard<std::mutex> lock(outputMutex_);
  return logFile_ != nullptr;
}

std::string FormatLogPrefix(LogSeverity severity, const timespec& time)
{
  std::tm local{};
  localtime_r(&time.tv_sec, &local);

  // ISO 8601 wants the offset as +hh:mm; strftime's %z gives +hhmm.
  const long offsetMinutes = local.tm_gmtoff / 60;
  const char sign = offsetMinutes < 0 ? '-' : '+';
  const long absoluteOffset = std::labs(offsetMinutes);

  char prefix[80];
  std::snprintf(prefix, sizeof(prefix), "%04d-%02d-%02dT%02d:%02d:%02d.%06ld%c%02ld:%02ld %c ",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, static_cast<long>(time.tv_nsec / 1000), sign, absoluteOffset / 60,
                absoluteOffset % 60, SeverityLetter(severity));
  return prefix;
}

void WriteLog(LogSeverity severity, const std::string& text)
{
  if (severity == LogSeverity_Info && !verbose_)
  {
    return;
  }

  timespec now = {};
  ::clock_gettime(CLOCK_REALTIME, &now);

  std::string line = FormatLogPrefix(severity, now);
  line.reserve(line.size() + text.size() + 1);
  for (char c : text)
  {
    line.push_back(c == '\n' || c == '\r' ? ' ' : c);
  }
  line.push_back('\n');

  std::lock_guard<std::mutex> lock(outputMutex_);
  std::FILE* output = logFile_ != nullptr ? logFile_ : stderr;
  std::fwrite(line.data(), 1, line.size(), output);
  std::fflush(output);
}
}  // namespace VelkarnHost
