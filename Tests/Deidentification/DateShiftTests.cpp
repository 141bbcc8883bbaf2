/*
 * Tests ShiftDate and ShiftDateTime, which move a date a given number of days earlier. The cases
 * cross month, year and leap-day boundaries. A date-time keeps everything after its eight date
 * characters. Malformed input makes either function return false and leaves the output string as
 * it was.
 */
#include "Deidentification/Sources/DateShift.h"

#include <gtest/gtest.h>

using namespace Deidentification;

TEST(DateShiftTest, MovesDatesBackAcrossMonthsYearsAndLeapDays)
{
  // 2024 and 2000 are leap years, so one day before 1 March is 29 February, while 2023 and 1900
  // are not. Going back 3650 days from 20240102 gives 20140104, because the decade in between
  // holds two leap days.
  const struct
  {
    const char* date;
    int days;
    const char* expected;
  } cases[] = {
      {"20240301", 1, "20240229"}, {"20230301", 1, "20230228"}, {"20240101", 1, "20231231"},
      {"20000301", 1, "20000229"}, {"19000301", 1, "19000228"}, {"20240102", 3650, "20140104"},
  };
  for (const auto& testCase : cases)
  {
    std::string shifted;
    EXPECT_TRUE(ShiftDate(testCase.date, testCase.days, shifted)) << testCase.date;
    EXPECT_EQ(shifted, testCase.expected) << testCase.date;
  }
}

TEST(DateShiftTest, KeepsTheTimeOfADateTime)
{
  std::string shifted;
  ASSERT_TRUE(ShiftDateTime("20240301235959.123456+0100", 1, shifted));
  EXPECT_EQ(shifted, "20240229235959.123456+0100");
  ASSERT_TRUE(ShiftDateTime("20240301", 1, shifted));
  EXPECT_EQ(shifted, "20240229");
}

TEST(DateShiftTest, RefusesWhatIsNotAFullDate)
{
  for (const char* value :
       {"", "2024", "202403", "20240231", "20241301", "2024-03-01", "2024030", "20240301 "})
  {
    // Seeding the output lets the test check that a refusal leaves it untouched.
    std::string shifted = "unchanged";
    EXPECT_FALSE(ShiftDate(value, 1, shifted)) << value;
    EXPECT_EQ(shifted, "unchanged");
  }
  std::string shifted = "unchanged";
  EXPECT_FALSE(ShiftDateTime("2024", 1, shifted));
  EXPECT_FALSE(ShiftDateTime("20240230120000", 1, shifted));
  EXPECT_EQ(shifted, "unchanged");
}
