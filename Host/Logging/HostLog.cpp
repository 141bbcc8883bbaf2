#include "Host/Logging/HostLog.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace VelkarnHost
{
namespace
{
std::atomic<bool> verbose_{false};
std::mutex outputMutex_;  // keeps each line whole on stderr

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
}  // namespace

void EnableVerboseLogging(bool enabled)
{
  verbose_ = enabled;
}

bool IsVerboseLogging()
{
  return verbose_;
}

void WriteLog(LogSeverity severity, const std::string& text)
{
  if (severity == LogSeverity_Info && !verbose_)
  {
    return;
  }

  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const long micros = static_cast<long>(
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000);
  std::tm local{};
  localtime_r(&seconds, &local);

  char prefix[64];
  std::snprintf(prefix, sizeof(prefix), "%c %02d:%02d:%02d.%06ld ", SeverityLetter(severity), local.tm_hour,
                local.tm_min, local.tm_sec, micros);

  std::string line(prefix);
  line.reserve(line.size() + text.size() + 1);
  for (char c : text)
  {
    line.push_back(c == '\n' || c == '\r' ? ' ' : c);
  }
  line.push_back('\n');

  std::lock_guard<std::mutex> lock(outputMutex_);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}
}  // namespace VelkarnHost
