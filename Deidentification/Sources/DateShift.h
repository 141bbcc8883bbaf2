#pragma once

#include <string>

namespace Deidentification
{
// Moves a DA value ("YYYYMMDD") "days" days back. False, with "shifted"
// unchanged, when the value is not a valid date of that form.
bool ShiftDate(const std::string& date, int days, std::string& shifted);

// Moves the date of a DT value ("YYYYMMDD" then any time, fraction and
// offset, left as they are) "days" days back. False, with "shifted"
// unchanged, when the value does not start with a valid full date.
bool ShiftDateTime(const std::string& dateTime, int days, std::string& shifted);
}  // namespace Deidentification
