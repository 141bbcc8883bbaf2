/*
 * Turns a Retry-After header value into a bounded wait. The trimmed text is tried first as a plain
 * count of seconds, then as an HTTP date measured from the caller's "now". Either result is capped
 * at MAXIMUM_RETRY_AFTER. The helpers only parse; "delay" is written only after a parse succeeds.
 */
#include "Plugin/RetryAfter.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>

namespace
{
std::string Trim(const std::string& text)
{
  // Only spaces and tabs are stripped. Text made only of blanks becomes "", which both parsers
  // refuse.
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos)
  {
    return std::string();
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool ParseSeconds(std::chrono::seconds& delay, const std::string& text)
{
  // At most twelve digits keeps std::stoll far from overflow. The digit-only check refuses signs,
  // so a negative wait cannot be read.
  if (text.empty() || text.size() > 12 ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
  {
    return false;
  }
  delay = std::chrono::seconds(std::stoll(text));
  return true;
}

// The IMF-fixdate of HTTP ("Sun, 06 Nov 1994 08:49:37 GMT"), always in GMT.
bool ParseHttpDate(std::chrono::system_clock::time_point& date, const std::string& text)
{
  std::tm fields;
  std::memset(&fields, 0, sizeof(fields));
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &fields);
  if (end == nullptr || *end != '\0')
  {
    return false;
  }
  const time_t seconds = timegm(&fields);
  if (seconds == static_cast<time_t>(-1))
  {
    return false;
  }
  date = std::chrono::system_clock::from_time_t(seconds);
  return true;
}
}  // namespace

bool ParseRetryAfter(std::chrono::seconds& delay, const std::string& value,
                     std::chrono::system_clock::time_point now)
{
  const std::string text = Trim(value);
  std::chrono::seconds asked;
  if (!ParseSeconds(asked, text))
  {
    std::chrono::system_clock::time_point date;
    if (!ParseHttpDate(date, text))
    {
      return false;
    }
    // Adding 999 ms before truncating rounds up to whole seconds: a date 1.2 s ahead gives 2 s. A
    // past date gives a negative span, which is raised to 0.
    asked = std::max(std::chrono::seconds(0), std::chrono::duration_cast<std::chrono::seconds>(
                                                  date - now + std::chrono::milliseconds(999)));
  }
  delay = std::min(asked, std::chrono::seconds(MAXIMUM_RETRY_AFTER));
  return true;
}
