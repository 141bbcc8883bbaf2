#include "Plugin/BoundedTaskRunner.h"
#include "Plugin/WorkerThreadPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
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

// Runners share the pool and each keeps its own limit: once two tasks hold
// their slots, Run() waits, and no third task starts.
TEST(BoundedTaskRunner, RunWaitsForAFreeSlot)
{
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int most = 0;
  bool released = false;
  std::atomic<int> handedOver{0};
  std::atomic<int> elsewhere{0};
  const std::thread::id caller = std::this_thread::get_id();

  WorkerThreadPool pool;
  BoundedTaskRunner runner(2, &pool);
  auto task = [&]
  {
    elsewhere += (std::this_thread::get_id() != caller ? 1 : 0);
    std::unique_lock<std::mutex> lock(mutex);
    running++;
    most = std::max(most, running);
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    running--;
  };

  std::thread submitter(
      [&]
      {
        for (int i = 0; i < 6; i++)
        {
          runner.Run(task);
          handedOver++;
        }
      });

  bool twoRunning = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    twoRunning = changed.wait_for(lock, std::chrono::seconds(30), [&] { return running >= 2; });
  }

  // The assertion is that nothing happens: no third task, no third Run()
  // returning, while both slots are held.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int handedOverWhileHeld = handedOver.load();
  int runningWhileHeld = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    runningWhileHeld = running;
    released = true;
  }
  changed.notify_all();
  submitter.join();
  runner.WaitAll();

  EXPECT_TRUE(twoRunning);
  EXPECT_EQ(2, handedOverWhileHeld);
  EXPECT_EQ(2, runningWhileHeld);
  EXPECT_EQ(6, handedOver.load());
  EXPECT_EQ(6, elsewhere.load());
  EXPECT_EQ(2, most);
}
