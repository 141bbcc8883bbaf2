#include "Host/Logging/HostLog.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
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
// The length of the valid UTF-8 sequence at "text" (at most "size" bytes
// long), 0 when it is not one: overlong forms, surrogates and code points
// beyond U+10FFFF are not.
size_t GetUtf8SequenceLength(const unsigned char* text, size_t size)
{
  const unsigned char first = text[0];
  if (first < 0x80)
  {
    return 1;
  }
  size_t length = 0;
  unsigned char low = 0x80;  // bounds of the second byte
  unsigned char high = 0xBF;
  if (first >= 0xC2 && first <= 0xDF)
  {
    length = 2;
  }
  else if (first >= 0xE0 && first <= 0xEF)
  {
    length = 3;
    low = first == 0xE0 ? 0xA0 : 0x80;
    high = first == 0xED ? 0x9F : 0xBF;
  }
  else if (first >= 0xF0 && first <= 0xF4)
  {
    length = 4;
    low = first == 0xF0 ? 0x90 : 0x80;
    high = first == 0xF4 ? 0x8F : 0xBF;
  }
  else
  {
    return 0;
  }
  if (size < length || text[1] < low || text[1] > high)
  {
    return 0;
  }
  for (size_t i = 2; i < length; i++)
  {
    if (text[i] < 0x80 || text[i] > 0xBF)
    {
      return 0;
    }
  }
  return length;
}

uint32_t DecodeUtf8(const unsigned char* text, size_t length)
{
  static const unsigned char firstMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  uint32_t codePoint = text[0] & firstMask[length];
  for (size_t i = 1; i < length; i++)
  {
    codePoint = (codePoint << 6) | (text[i] & 0x3F);
  }
  return codePoint;
}

// Characters that a terminal or a log viewer acts upon instead of showing:
// C0 and C1 controls, DEL, line and paragraph separators, and the
// bidirectional overrides and isolates that reorder what follows them.
bool IsControlCharacter(uint32_t codePoint)
{
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == 0x2028 ||
         codePoint == 0x2029 || (codePoint >= 0x202A && codePoint <= 0x202E) ||
         (codePoint >= 0x2066 && codePoint <= 0x2069);
}
}  // namespace

std::string EscapeLogText(const std::string& text)
{
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::string escaped;
  escaped.reserve(std::min(text.size(), kMaximumLogText) + 32);
  size_t position = 0;
  while (position < text.size())
  {
    const size_t length = GetUtf8SequenceLength(bytes + position, text.size() - position);
    char piece[16];
    size_t pieceSize = 0;
    if (length == 0)
    {
      pieceSize = static_cast<size_t>(std::snprintf(piece, sizeof(piece), "\\x%02X", bytes[position]));
    }
    else
    {
      const uint32_t codePoint = DecodeUtf8(bytes + position, length);
      if (codePoint < 0x80 && IsControlCharacter(codePoint))
      {
        pieceSize = static_cast<size_t>(std::snprintf(piece, sizeof(piece), "\\x%02X", codePoint));
      }
      else if (IsControlCharacter(codePoint))
      {
        pieceSize = static_cast<size_t>(std::snprintf(piece, sizeof(piece), "\\u%04X", codePoint));
      }
      else
      {
        pieceSize = length;
        std::memcpy(piece, bytes + position, length);
      }
    }
    if (escaped.size() + pieceSize > kMaximumLogText)
    {
      escaped += "... (" + std::to_string(text.size() - position) + " bytes cut)";
      break;
    }
    escaped.append(piece, pieceSize);
    position += length == 0 ? 1 : length;
  }
  return escaped;
}

std::string CutLogValue(const std::string& value)
{
  if (value.size() <= kMaximumLogValue)
  {
    return value;
  }
  return value.substr(0, kMaximumLogValue) + "... (" + std::to_string(value.size() - kMaximumLogValue) +
         " bytes cut)";
}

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
  line += EscapeLogText(text);
  line.push_back('\n');

  std::lock_guard<std::mutex> lock(outputMutex_);
  std::FILE* output = logFile_ != nullptr ? logFile_ : stderr;
  std::fwrite(line.data(), 1, line.size(), output);
  std::fflush(output);
}
}  // namespace VelkarnHost
