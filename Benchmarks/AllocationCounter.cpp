#include "Benchmarks/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local uint64_t threadAllocations_ = 0;

void* CountedAllocate(std::size_t size)
{
  threadAllocations_++;
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr)
  {
    throw std::bad_alloc();
  }
  return block;
}
}  // namespace

namespace ZenbarBenchmarks
{
uint64_t GetThreadAllocationCount()
{
  return threadAllocations_;
}
}  // namespace ZenbarBenchmarks

// Every form of the global operator new goes through CountedAllocate; the
// aligned forms are left to the library (nothing measured here uses them).
void* operator new(std::size_t size)
{
  return CountedAllocate(size);
}

void* operator new[](std::size_t size)
{
  return CountedAllocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
  try
  {
    return CountedAllocate(size);
  }
  catch (const std::bad_alloc&)
  {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
  try
  {
    return CountedAllocate(size);
  }
  catch (const std::bad_alloc&)
  {
    return nullptr;
  }
}

void operator delete(void* block) noexcept
{
  std::free(block);
}

void operator delete[](void* block) noexcept
{
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
  std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
  std::free(block);
}
