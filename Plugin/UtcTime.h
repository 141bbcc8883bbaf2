#pragma once

#include <chrono>
#include <ctime>
#include <string>

// ISO 8601 UTC text of a wall-clock time, to the second:
// "2026-12-13T02:04:05Z" (empty if the time cannot be represented). Pure.
std::string FormatUtcTime(std::time_t time);
std::string FormatUtcTime(std::chrono::system_clock::time_point time);
