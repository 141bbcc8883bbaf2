#pragma once

#include <chrono>
#include <string>

// The longest wait that a Retry-After header can impose: a destination that
// asks for more (or a clock far off) still gets a try every hour.
static const std::chrono::seconds MAXIMUM_RETRY_AFTER = std::chrono::hours(1);

// The wait that the value of a Retry-After header asks for: a number of
// seconds ("120"), or an HTTP date ("Wed, 21 Oct 2015 07:28:00 GMT") taken
// from "now" (a date already past: no wait). At most MAXIMUM_RETRY_AFTER.
// False, "delay" untouched, for any other text. Pure; safe from any thread.
bool ParseRetryAfter(std::chrono::seconds& delay, const std::string& value,
                     std::chrono::system_clock::time_point now);
