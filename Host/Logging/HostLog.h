#pragma once

#include <string>

namespace VelkarnHost
{
enum LogSeverity
{
  LogSeverity_Error,
  LogSeverity_Warning,
  LogSeverity_Info
};

// The host's log: one line per statement on standard error, made of the
// severity letter (E, W, I), the local time and the text. Line breaks inside
// the text are turned into spaces so that a statement never spans two lines.
// Info lines are shown only once verbose logging is on. Thread-safe: lines
// from several threads never mix.
void EnableVerboseLogging(bool enabled);
bool IsVerboseLogging();

void WriteLog(LogSeverity severity, const std::string& text);

inline void LogError(const std::string& text)
{
  WriteLog(LogSeverity_Error, text);
}
inline void LogWarning(const std::string& text)
{
  WriteLog(LogSeverity_Warning, text);
}
inline void LogInfo(const std::string& text)
{
  WriteLog(LogSeverity_Info, text);
}
}  // namespace VelkarnHost
