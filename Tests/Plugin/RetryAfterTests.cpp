/*
 * Checks ParseRetryAfter, which reads an HTTP Retry-After value as whole seconds or as an HTTP
 * date measured from the given now. It clamps a past date to zero and caps the delay at an hour;
 * on a refused value it returns false and leaves the delay as it was.
 */
#include "Plugin/RetryAfter.h"

#include <gtest/gtest.h>

#include <ctime>

namespace
{
TEST(RetryAfter, ReadsSecondsAndHttpDates)
{
  // 2015-10-21 07:28:00 UTC
  const auto now = std::chrono::system_clock::from_time_t(1445412480);

  const std::vector<std::pair<std::string, int64_t>> valid = {
      {"120", 120},
      {" 0 ", 0},
      {"Wed, 21 Oct 2015 07:28:30 GMT", 30},
      {"Wed, 21 Oct 2015 07:20:00 GMT", 0},     // already past
      {"99999999", 3600},                       // at most an hour
      {"Thu, 22 Oct 2015 07:28:00 GMT", 3600},  // a day later: an hour
  };
  for (const auto& tested : valid)
  {
    std::chrono::seconds delay(-1);
    ASSERT_TRUE(ParseRetryAfter(delay, tested.first, now)) << tested.first;
    EXPECT_EQ(tested.second, delay.count()) << tested.first;
  }

  for (const std::string& invalid : {"", "soon", "-5", "1.5", "Wed, 21 Oct 2015 07:28:30", "12 s"})
  {
    std::chrono::seconds delay(42);
    EXPECT_FALSE(ParseRetryAfter(delay, invalid, now)) << invalid;
    EXPECT_EQ(42, delay.count()) << invalid;
  }
}
}  // namespace
