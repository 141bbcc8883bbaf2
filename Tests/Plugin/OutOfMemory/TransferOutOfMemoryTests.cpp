// A test binary of its own: it replaces the global operator new, so that an
// allocation of a chosen size fails as it would on a host out of memory.

#include "Plugin/PendingInstance.h"
#include "Plugin/SynchronizationLoop.h"
#include "Tests/Plugin/SynchronizationTesting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
// Allocations of at least this many bytes fail; 0: none fails.
std::atomic<size_t> failingAllocationSize_{0};
}  // namespace

void* operator new(size_t size)
{
  const size_t failing = failingAllocationSize_.load(std::memory_order_relaxed);
  if (failing != 0 && size >= failing)
  {
    throw std::bad_alloc();
  }

  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr)
  {
    throw std::bad_alloc();
  }
  return block;
}

// The blocks come from malloc above: GCC, seeing both bodies, takes the pair
// for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept
{
  std::free(block);
}

void operator delete(void* block, size_t) noexcept
{
  std::free(block);
}
#pragma GCC diagnostic pop

using namespace SynchronizationTesting;

// Memory that runs out while a batch travels (here, when the DICOMweb client
// gathers the two 1 MiB files into one body) fails the batch: its instances
// are counted as errors, with their bytes, listed as failures, and none is
// tagged. The worker goes on.
TEST(TransferOutOfMemory, CountsTheBatchAsErrors)
{
  FakeHost& host = SetUpPlugin();
  StowServer stow(host);
  Connect(MakeDicomWebServer());
  const std::vector<std::string> ids = AddInstances(host, 2, 1024 * 1024);

  Velkarn::SharedMessageQueue queue;
  std::atomic<bool> keepRunning{true};
  RecentFailures failures;
  const uint64_t successBefore = countSuccess_.load();
  const uint64_t errorsBefore = countErrors_.load();
  const uint64_t bytesBefore = transferedSize_.load();

  {
    SynchronizationLoop loop(queue, keepRunning, failures, nullptr);
    for (const std::string& id : ids)
    {
      queue.Enqueue(new PendingInstance(id, false));
    }

    // The files themselves (1 MiB each) are read; their body of 2 MiB is not.
    failingAllocationSize_ = 1536 * 1024;
    loop.RunOnce();
    failingAllocationSize_ = 0;
  }

  EXPECT_EQ(0u, stow.GetBatches().size());
  EXPECT_EQ(successBefore, countSuccess_.load());
  EXPECT_EQ(errorsBefore + 2, countErrors_.load());
  EXPECT_EQ(bytesBefore + 2 * 1024 * 1024, transferedSize_.load());
  EXPECT_EQ("(none)", GetTag(host, ids[0]));
  EXPECT_EQ(0u, queue.CountWaiting());

  Json::Value listed;
  failures.Format(listed);
  ASSERT_EQ(2u, listed.size());
  EXPECT_EQ("Not enough memory for the transfer", listed[0]["Reason"].asString());
  StopWorkers();
}
