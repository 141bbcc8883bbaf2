#pragma once

#include <cstddef>
#include <ctime>
#include <string>

namespace VelkarnHost
{
enum LogSeverity
{
  LogSeverity_Error,
  LogSeverity_Warning,
  LogSeverity_Info,
  // An info line that is written whatever the verbosity: the start and stop
  // of the host, audit lines. Shown with the letter I like other info lines.
  LogSeverity_Notice
};

// The host's log: one line per statement, made of the local date and time in
// ISO 8601 with the time zone ("2026-12-13T02:04:05.123456+01:00"), the
// severity letter (E, W, I) and the text, escaped (EscapeLogText) so that a
// statement never spans two lines, never drives a terminal and never floods
// the log with one huge value. Info lines are shown only once verbose logging
// is on (notices always are). Lines go to standard error (the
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

// Longest text of one line, after escaping; the rest is cut.
constexpr size_t kMaximumLogText = 8192;

// "text" as it is written in a line: control bytes (line breaks, ESC, BEL,
// NUL... and DEL), C1 controls, the Unicode line separators and bidirectional
// overrides, and every byte that is not part of valid UTF-8 are written as
// "\xNN" (bytes) or "\uNNNN" (characters); the result is cut, at a character,
// at kMaximumLogText bytes, ending in "... (N bytes cut)". Every line goes
// through it, from the host and from plug-ins alike.
std::string EscapeLogText(const std::string& text);

// Longest value that a line quotes from a request (a URI, a header), before
// escaping; CutLogValue cuts longer ones, so that what follows them in the
// line (the client's address...) stays within kMaximumLogText.
constexpr size_t kMaximumLogValue = 512;
std::string CutLogValue(const std::string& value);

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
inline void LogNotice(const std::string& text)
{
  WriteLog(LogSeverity_Notice, text);
}
}  // namespace VelkarnHost
