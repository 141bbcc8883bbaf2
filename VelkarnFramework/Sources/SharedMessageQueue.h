#pragma once

#include "VelkarnFramework/Sources/IDynamicObject.h"

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace Velkarn
{
// Unbounded first-in first-out queue of owned objects, shared between
// threads: any number of producers and consumers, every operation callable
// from any thread. Its mutex is held only for the list operation (never while
// waiting), so it may be called with other locks held: it is always the
// innermost lock. Elements leave in the order they came in; the queue never
// looks into them.
class SharedMessageQueue
{
public:
  SharedMessageQueue() = default;

  // Destroys every element still held.
  ~SharedMessageQueue();

  SharedMessageQueue(const SharedMessageQueue&) = delete;
  SharedMessageQueue& operator=(const SharedMessageQueue&) = delete;

  // Appends "message" at the back and wakes one waiting consumer. The queue
  // owns "message" from the call on, even when the call fails (on lack of
  // memory it is destroyed and the exception passes on). Null is ignored.
  void Enqueue(IDynamicObject* message);

  // Removes the front element and hands its ownership to the caller.
  // timeoutMilliseconds == 0 waits for as long as the queue is empty; a
  // positive value waits at most that long for an element and then returns
  // null (a wake-up that finds the queue empty starts a new wait of the full
  // duration); a negative value returns null at once on an empty queue.
  IDynamicObject* Dequeue(int32_t timeoutMilliseconds);

  // A consumer that may give elements back (the watch worker, whose batches
  // can be abandoned) takes them with Take(): an element taken so counts in
  // CountWaiting() until the consumer says it has left its hands, with
  // Release() (sent, ended) or PutBack(). Readers of CountWaiting() thus never
  // miss an element between the queue and the consumer's own bookkeeping.

  // Dequeue(), the element still counting as waiting.
  IDynamicObject* Take(int32_t timeoutMilliseconds);

  // "count" taken elements left the consumer's hands.
  void Release(uint64_t count);

  // Puts "elements" (owned by the queue from the call on; null entries are
  // skipped) back at the front, in their order, ahead of everything queued,
  // and releases "taken" taken elements, in one step. Wakes the consumers.
  void PutBack(std::vector<std::unique_ptr<IDynamicObject>>&& elements, uint64_t taken);

  // Removes and destroys every element, front first, and tells how many.
  // Taken elements are not touched.
  uint64_t Clear();

  uint64_t GetSize();

  // The elements queued plus those taken and not yet released.
  uint64_t CountWaiting();

private:
  IDynamicObject* Remove(int32_t timeoutMilliseconds, bool counted);

  boost::mutex mutex_;
  boost::condition_variable elementAvailable_;  // signalled once per added element
  // Owned; guarded by mutex_. A deque allocates its slots in blocks, so an
  // enqueue on the notification path costs no allocation of its own.
  std::deque<IDynamicObject*> queue_;
  uint64_t taken_ = 0;  // guarded by mutex_
};
}  // namespace Velkarn
