// The intake path: one new-instance notification through the change listener
// (time and allocations per notification), and one round trip through the
// shared message queue.

#include "Benchmarks/AllocationCounter.h"
#include "Plugin/PendingInstance.h"
#include "Plugin/Plugin.h"
#include "Plugin/SynchronizationWorkers.h"
#include "VelkarnFramework/Sources/SharedMessageQueue.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
// An identifier of the shape the host gives (SHA-1 in five dashed groups).
const char* const INSTANCE_ID = "3c5e2b1a-9f0d4e7c-b8a61d2f-0e4c7b9a-5d3f1e8c";

// The queue is emptied now and then, off the clock, so it does not grow
// without bound; the count keeps the emptying rare enough not to matter.
const int64_t DRAIN_EVERY = 1 << 16;

void BM_ChangeListenerNewInstance(benchmark::State& state)
{
  pendingInstances_.Clear();
  uint64_t allocations = 0;
  int64_t sinceDrain = 0;
  for (auto _ : state)
  {
    const uint64_t before = ZenbarBenchmarks::GetThreadAllocationCount();
    OnChangeCallback(VelkarnPluginChangeType_NewInstance, VelkarnPluginResourceType_Instance, INSTANCE_ID);
    allocations += ZenbarBenchmarks::GetThreadAllocationCount() - before;

    if (++sinceDrain == DRAIN_EVERY)
    {
      state.PauseTiming();
      pendingInstances_.Clear();
      sinceDrain = 0;
      state.ResumeTiming();
    }
  }
  pendingInstances_.Clear();
  state.counters["allocations"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

void BM_QueueEnqueueDequeue(benchmark::State& state)
{
  Velkarn::SharedMessageQueue queue;
  for (auto _ : state)
  {
    queue.Enqueue(new PendingInstance(INSTANCE_ID, false));
    std::unique_ptr<Velkarn::IDynamicObject> element(queue.Dequeue(100));
    benchmark::DoNotOptimize(element.get());
  }
}
}  // namespace

BENCHMARK(BM_ChangeListenerNewInstance);
BENCHMARK(BM_QueueEnqueueDequeue);
