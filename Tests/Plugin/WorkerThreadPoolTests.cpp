#include "Plugin/BoundedTaskRunner.h"
#include "Plugin/WorkerThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <system_error>
#include <thread>

// When no thread can be started (the process is out of threads), a task runs
// on the caller's thread instead of waiting for a thread that will never
// exist: a runner's WaitAll() and destructor return, so that neither a batch
// nor a stop of the worker hangs.
TEST(WorkerThreadPool, TaskRunsOnTheCallerWhenNoThreadCanStart)
{
  std::future<void> ended = std::async(
      std::launch::async,
      []
      {
        WorkerThreadPool pool(
            [](std::function<void()>) -> std::thread
            { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); });
        BoundedTaskRunner runner(4, &pool);

        std::atomic<int> done{0};
        std::thread::id ranOn;
        runner.Run(
            [&]
            {
              ranOn = std::this_thread::get_id();
              done++;
            });
        runner.Run([&] { done++; });
        runner.WaitAll();

        EXPECT_EQ(2, done.load());
        EXPECT_EQ(std::this_thread::get_id(), ranOn);
        EXPECT_EQ(0u, pool.CountThreads());
      });

  ASSERT_EQ(std::future_status::ready, ended.wait_for(std::chrono::seconds(30)));
  ended.get();
}

// A thread serves one task after the other for the pool's lifetime: batches
// one after the other make no thread each.
TEST(WorkerThreadPool, ThreadsAreKeptForTheNextTasks)
{
  WorkerThreadPool pool;
  for (int i = 0; i < 20; i++)
  {
    std::promise<std::thread::id> ranOn;
    pool.Submit([&ranOn] { ranOn.set_value(std::this_thread::get_id()); });
    EXPECT_NE(std::this_thread::get_id(), ranOn.get_future().get());
  }

  // A task may be submitted while the thread of the previous one is still
  // finishing it, which takes another thread; but threads are reused.
  EXPECT_LT(pool.CountThreads(), 20u);
}

// Runners share the pool and each keeps its own limit.
TEST(BoundedTaskRunner, TasksRunOnThePoolWithinTheLimit)
{
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> elsewhere{0};
  const std::thread::id caller = std::this_thread::get_id();

  WorkerThreadPool pool;
  {
    BoundedTaskRunner runner(2, &pool);
    for (int i = 0; i < 8; i++)
    {
      runner.Run(
          [&]
          {
            const int now = ++running;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now))
            {
            }
            elsewhere += (std::this_thread::get_id() != caller ? 1 : 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            running--;
          });
    }
    runner.WaitAll();
  }

  EXPECT_EQ(8, elsewhere.load());
  EXPECT_LE(most.load(), 2);
}
