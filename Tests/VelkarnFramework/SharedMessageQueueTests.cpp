/*
 * Exercises SharedMessageQueue, which owns IDynamicObject pointers and hands them out in arrival
 * order. Item counts its live instances in one shared atomic, so after each test the count shows
 * whether the queue and the test destroyed every element they owned. The tests end at zero, so the
 * next test starts from a clean count. DequeueValue wraps every dequeued element in a unique_ptr,
 * which makes the test its owner.
 */
#include "VelkarnFramework/Sources/SharedMessageQueue.h"

#include <boost/thread/thread.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace Velkarn;

namespace
{
// Shared by all tests here. A test that leaks an Item leaves the count above zero, and later zero
// checks then fail too.
std::atomic<int> liveObjects_{0};

class Item : public IDynamicObject
{
public:
  explicit Item(int value) : value_(value) { liveObjects_++; }
  ~Item() override { liveObjects_--; }

  int GetValue() const { return value_; }

private:
  int value_;
};

// Takes the front element; -1 when the queue gave none.
int DequeueValue(SharedMessageQueue& queue, int32_t timeout)
{
  // Dequeue yields null on timeout. The unique_ptr destroys the element as soon as its value has
  // been read. The dynamic_cast to a reference throws std::bad_cast if anything other than an Item
  // comes out.
  std::unique_ptr<IDynamicObject> element(queue.Dequeue(timeout));
  return element ? dynamic_cast<Item&>(*element).GetValue() : -1;
}

int64_t MillisecondsSince(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
      .count();
}
}  // namespace

TEST(SharedMessageQueue, ElementsLeaveInOrderOfArrival)
{
  SharedMessageQueue queue;
  queue.Enqueue(new Item(1));
  queue.Enqueue(new Item(2));
  // Equal values stay separate elements: four were queued and four come out.
  queue.Enqueue(new Item(2));  // the queue does not look into its elements
  queue.Enqueue(new Item(3));
  EXPECT_EQ(4u, queue.GetSize());

  EXPECT_EQ(1, DequeueValue(queue, 100));
  EXPECT_EQ(2, DequeueValue(queue, 100));
  EXPECT_EQ(2, DequeueValue(queue, 100));
  EXPECT_EQ(3, DequeueValue(queue, 100));
  EXPECT_EQ(0u, queue.GetSize());
  EXPECT_EQ(0, liveObjects_);
}

TEST(SharedMessageQueue, DequeueOnEmptyQueueTimesOut)
{
  SharedMessageQueue queue;

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(nullptr, queue.Dequeue(100));
  // The test accepts 90 ms rather than the full 100 ms, which leaves slack for timer granularity.
  EXPECT_GE(MillisecondsSince(start), 90);

  // The test requires Dequeue(-1) to return null at once on an empty queue.
  EXPECT_EQ(nullptr, queue.Dequeue(-1));  // a negative timeout does not wait forever
}

TEST(SharedMessageQueue, WaitingConsumerWakesWhenAnotherThreadEnqueues)
{
  // Both a zero timeout and a long one must keep the consumer blocked until an element arrives.
  // The 50 ms check below requires that 0 is not an immediate poll.
  for (int32_t timeout : {0, 60000})
  {
    SharedMessageQueue queue;
    std::atomic<int> received{-2};

    boost::thread consumer([&]() { received = DequeueValue(queue, timeout); });

    // The pause gives the consumer time to enter Dequeue. Had it returned empty, received would
    // already be -1.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(-2, received) << "returned before anything was queued";

    const auto start = std::chrono::steady_clock::now();
    queue.Enqueue(new Item(7));
    consumer.join();

    EXPECT_EQ(7, received) << "timeout " << timeout;
    // 30 s is half of the 60 s timeout, so a pass shows that the enqueue, not the timeout, woke
    // the consumer.
    EXPECT_LT(MillisecondsSince(start), 30000) << "woke by timeout, not by the new element";
  }
  EXPECT_EQ(0, liveObjects_);
}

TEST(SharedMessageQueue, ClearDestroysEveryElement)
{
  SharedMessageQueue queue;
  // Clear returns the number of elements it destroyed, which is zero on an empty queue.
  EXPECT_EQ(0u, queue.Clear());
  EXPECT_EQ(0u, queue.GetSize());

  for (int i = 0; i < 3; i++)
  {
    queue.Enqueue(new Item(i));
  }
  EXPECT_EQ(3, liveObjects_);

  EXPECT_EQ(3u, queue.Clear());
  EXPECT_EQ(0u, queue.GetSize());
  EXPECT_EQ(0, liveObjects_);

  queue.Enqueue(new Item(4));  // still usable
  EXPECT_EQ(4, DequeueValue(queue, 100));
}

// A consumer that may give elements back takes them: they still count as
// waiting until released, or put back at the front, in their order.
TEST(SharedMessageQueue, TakenElementsWaitUntilReleasedOrPutBack)
{
  SharedMessageQueue queue;
  for (int i = 0; i < 4; i++)
  {
    queue.Enqueue(new Item(i));
  }

  // Taken elements leave GetSize but stay in CountWaiting: after two takes from four, the size is
  // 2 and the waiting count is 4.
  std::unique_ptr<IDynamicObject> first(queue.Take(-1));
  std::unique_ptr<IDynamicObject> second(queue.Take(-1));
  EXPECT_EQ(2u, queue.GetSize());
  EXPECT_EQ(4u, queue.CountWaiting());

  // Release lowers the waiting count without touching the queued elements: 2 queued plus 1 still
  // taken gives 3.
  queue.Release(1);  // the first one ended
  EXPECT_EQ(3u, queue.CountWaiting());

  std::vector<std::unique_ptr<IDynamicObject>> back;
  back.push_back(std::move(second));
  back.emplace_back(new Item(9));  // a copy that was never taken
  // Two elements come back and the one still taken is settled: 2 queued plus 2 returned gives a
  // size of 4, and with nothing taken the waiting count is also 4.
  queue.PutBack(std::move(back), 1);
  EXPECT_EQ(4u, queue.GetSize());
  EXPECT_EQ(4u, queue.CountWaiting());

  // Put-back elements leave first, in vector order, then the elements that were never taken.
  EXPECT_EQ(1, DequeueValue(queue, -1));
  EXPECT_EQ(9, DequeueValue(queue, -1));
  EXPECT_EQ(2, DequeueValue(queue, -1));
  EXPECT_EQ(3, DequeueValue(queue, -1));
  EXPECT_EQ(0u, queue.CountWaiting());
}

TEST(SharedMessageQueue, DestroyingTheQueueDestroysItsElements)
{
  {
    SharedMessageQueue queue;
    queue.Enqueue(new Item(1));
    queue.Enqueue(new Item(2));
    EXPECT_EQ(2, liveObjects_);
  }
  // Only the queue's destructor ran; no Clear was called, yet both Items are gone.
  EXPECT_EQ(0, liveObjects_);
}

TEST(SharedMessageQueue, ConcurrentProducersLoseNothingAndKeepTheirOrder)
{
  SharedMessageQueue queue;
  const int producerCount = 4;
  const int itemsPerProducer = 2000;

  boost::thread_group producers;
  for (int p = 0; p < producerCount; p++)
  {
    producers.create_thread(
        [&queue, p]()
        {
          for (int i = 0; i < itemsPerProducer; i++)
          {
            queue.Enqueue(new Item(p * itemsPerProducer + i));
          }
        });
  }

  // Producer p writes p*2000+i. So value/2000 gives the producer and value%2000 its index: 4003 is
  // element 3 of producer 2. Each producer's elements must arrive in order.
  std::vector<int> next(producerCount, 0);  // next expected index of each producer
  for (int received = 0; received < producerCount * itemsPerProducer; received++)
  {
    // The 10 s limit turns a lost element into a failure instead of a hang.
    const int value = DequeueValue(queue, 10000);
    ASSERT_NE(-1, value) << "element lost after " << received;
    const int producer = value / itemsPerProducer;
    ASSERT_EQ(next[producer], value % itemsPerProducer) << "producer " << producer << " out of order";
    next[producer]++;
  }

  // Every element has been received by now, so the producers have finished queueing; joining only
  // reaps their threads.
  producers.join_all();
  EXPECT_EQ(0u, queue.GetSize());
  EXPECT_EQ(0, liveObjects_);
}
