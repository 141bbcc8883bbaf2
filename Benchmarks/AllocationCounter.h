#pragma once

#include <cstdint>

namespace ZenbarBenchmarks
{
// Number of global operator new calls made by the calling thread since it
// started. The benchmark binary replaces the global allocation functions to
// keep this count (AllocationCounter.cpp); the count is per thread, so other
// threads of the process never disturb a measurement.
uint64_t GetThreadAllocationCount();
}  // namespace ZenbarBenchmarks
