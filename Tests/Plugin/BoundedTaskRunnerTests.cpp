#include "Plugin/BoundedTaskRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <system_error>
#include <thread>

// When no thread can be started (the process is out of threads), a task runs
// on the caller's thread instead of waiting for a thread that will never
// exist: WaitAll() and the destructor return, so that neither a batch nor a
// stop of the worker hangs.
TEST(BoundedTaskRunner, TaskRunsOnTheCallerWhenNoThreadCanStart)
{
  std::future<void> ended = std::async(
      std::launch::async,
      []
      {
        BoundedTaskRunner runner(
            4,
            [](std::function<void()>) -> std::thread
            { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); });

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
      });

  ASSERT_EQ(std::future_status::ready, ended.wait_for(std::chrono::seconds(30)));
  ended.get();
}

// Threads that do start are used as before: the tasks run elsewhere, at most
// "limit" at once.
TEST(BoundedTaskRunner, TasksRunOnItsThreadsWithinTheLimit)
{
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> elsewhere{0};
  const std::thread::id caller = std::this_thread::get_id();

  {
    BoundedTaskRunner runner(2);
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
