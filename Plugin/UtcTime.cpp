/*
 * Formats wall-clock times as UTC text; the time_point overload converts through time_t.
 */
#include "Plugin/UtcTime.h"

std::string FormatUtcTime(std::time_t time)
{
  std::tm parts;
  char text[32];
  // If gmtime_r fails or the buffer is too small, the result is empty.
  if (gmtime_r(&time, &parts) == nullptr ||
      std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
  {
    return std::string();
  }
  return text;
}

std::string FormatUtcTime(std::chrono::system_clock::time_point time)
{
  return FormatUtcTime(std::chrono::system_clock::to_time_t(time));
}
