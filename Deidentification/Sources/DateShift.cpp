/*
 * Shifts DA and DT values back by a number of days. It parses the leading YYYYMMDD and rejects
 * impossible dates by converting to a day count and back. It then subtracts the shift, converts
 * back and reformats the date. Any text after the first eight characters is kept unchanged.
 */
#include "Deidentification/Sources/DateShift.h"

#include <cstdio>

namespace Deidentification
{
namespace
{
// Days since 1970-01-01 of a proleptic Gregorian date, and back (the
// algorithms of Howard Hinnant's "chrono-compatible low-level date
// algorithms").
long DaysFromCivil(long year, unsigned month, unsigned day)
{
  // Years start in March, so the leap day falls at the end of the year. Tracing 1970-01-01: year
  // 1969, era 4, dayOfYear 306, dayOfEra 135080, giving 584388 + 135080 - 719468 = 0.
  year -= month <= 2;
  // Rounds toward minus infinity for negative years, so each era is exactly 400 years.
  const long era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<long>(dayOfEra) - 719468;
}

void CivilFromDays(long days, long& year, unsigned& month, unsigned& day)
{
  days += 719468;
  const long era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  year = static_cast<long>(yearOfEra) + era * 400 + (month <= 2);
}

// Fails on short text as well as on non-digits, so an empty value is rejected.
bool ParseDigits(const std::string& text, size_t begin, size_t count, long& value)
{
  value = 0;
  for (size_t i = begin; i < begin + count; i++)
  {
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
    {
      return false;
    }
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// "shifted" is assigned only at the very end, so every false return leaves it as it was.
bool ShiftLeadingDate(const std::string& text, int days, std::string& shifted)
{
  long year, month, day;
  if (!ParseDigits(text, 0, 4, year) || !ParseDigits(text, 4, 2, month) || !ParseDigits(text, 6, 2, day) ||
      month < 1 || month > 12 || day < 1 || day > 31)
  {
    return false;
  }
  // A day past the end of its month (20230231) is not a date.
  long checkYear;
  unsigned checkMonth, checkDay;
  const long serial = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  CivilFromDays(serial, checkYear, checkMonth, checkDay);
  // For 20230231 the day count lands on 2023-03-03, and the month mismatch rejects the date.
  if (checkMonth != month || checkDay != day)
  {
    return false;
  }
  long newYear;
  unsigned newMonth, newDay;
  // A positive shift moves the date earlier and a negative one later. For example, 20240102
  // shifted by 5 gives 20231228.
  CivilFromDays(serial - days, newYear, newMonth, newDay);
  if (newYear < 0)
  {
    return false;
  }
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "%04ld%02u%02u", newYear % 10000, newMonth, newDay);
  // For a DA value the tail is empty. For a DT value it carries the time, fraction and offset.
  shifted = buffer + text.substr(8);
  return true;
}
}  // namespace

bool ShiftDate(const std::string& date, int days, std::string& shifted)
{
  // Demands exactly eight characters, so a padded or longer value is refused.
  return date.size() == 8 && ShiftLeadingDate(date, days, shifted);
}

bool ShiftDateTime(const std::string& dateTime, int days, std::string& shifted)
{
  return ShiftLeadingDate(dateTime, days, shifted);
}
}  // namespace Deidentification
