// Keeps the allocator in the steady state of a long-running host: freed
// memory stays in the heap instead of going back to the system. Without
// this, whether a benchmark iteration pays a page fault for every 4 KiB it
// writes depends on glibc's adaptive trim and mmap thresholds, that is on
// the order and sizes of earlier allocations, and the figures swing by a
// factor of five between runs of the same code. First-touch costs are part
// of the end-to-end benchmark instead.

#include <malloc.h>

namespace
{
const bool steadyHeap_ = []
{
  mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  return true;
}();
}  // namespace
