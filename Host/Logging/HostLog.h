#pragma once

#include <ctime>
#include <string>

namespace VelkarnHost
{
enum LogSeverity
{
  LogSeverity_Error,
  LogSeverity_Warning,
  LogSeverity_Info
};

// The host's log: one line per statement, made of the local date and time in
// ISO 8601 with the time zone ("2026-12-13T02:04:05.123456+01:00"), the
// severity letter (E, W, I) and the text. Line breaks inside the text are
// turned into spaces so that a statement never spans two lines. Info lines
// are shown only once verbose logging is on. Lines go to standard error (the
// journal, under systemd) unless a log file is set. Thread-safe: lines from
// several threads never mix.
void EnableVerboseLogging(bool enabled);
bool IsVerboseLogging();

// From now on, appends the lines to the file at "path" (created for the
// host's user only when missing). False, with the system's reason in
// "error", when it cannot be opened: the log then stays where it was.
bool SetLogFile(const std::string& path, std::string& error);

// Closes and opens again the log file, so that a file renamed by a log
// rotation is left for the new one at the same path. Does nothing without a
// log file; on failure the lines keep going to the old file, and false is
// returned with the reason.
bool ReopenLogFile(std::string& error);

// Whether a log file is set (else the lines go to standard error).
bool HasLogFile();

// The prefix of a line written at "time": ISO 8601 local date and time with
// microseconds and the zone offset, then the severity letter and a space.
std::string FormatLogPrefix(LogSeverity severity, const timespec& time);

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
