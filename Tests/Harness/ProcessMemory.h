#pragma once

#include <sys/types.h>

#include <cstdint>

namespace TestHarness
{
// Memory of a running process from /proc/PID/status, in bytes: the resident
// set now (VmRSS) and its peak since the start (VmHWM). Throw
// std::runtime_error when the process or the line is missing.
uint64_t ReadResidentMemory(pid_t pid);
uint64_t ReadPeakResidentMemory(pid_t pid);
}  // namespace TestHarness
