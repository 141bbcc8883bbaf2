/*
 * Elements live as raw owned pointers in a deque guarded by one mutex. Dequeue and Take share
 * Remove, which differs only in raising taken_. Release and PutBack lower taken_, clamped at zero,
 * so CountWaiting is always the queue size plus the unreleased takes. Enqueue wakes one waiter per
 * element, and PutBack wakes all of them.
 */
#include "VelkarnFramework/Sources/SharedMessageQueue.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>
#include <memory>

namespace Velkarn
{
// No lock is taken here. Each element is deleted through IDynamicObject's virtual destructor.
SharedMessageQueue::~SharedMessageQueue()
{
  for (IDynamicObject* message : queue_)
  {
    delete message;
  }
}

void SharedMessageQueue::Enqueue(IDynamicObject* message)
{
  if (message == nullptr)
  {
    return;
  }

  std::unique_ptr<IDynamicObject> owner(message);  // destroys the element if push_back throws

  {
    boost::mutex::scoped_lock lock(mutex_);
    queue_.push_back(message);
    // Ownership passes to the deque only after push_back has succeeded.
    owner.release();
  }

  // The notify comes after the unlock, so the woken consumer does not block at once on the mutex
  // still held here.
  elementAvailable_.notify_one();
}

IDynamicObject* SharedMessageQueue::Dequeue(int32_t timeoutMilliseconds)
{
  return Remove(timeoutMilliseconds, false);
}

IDynamicObject* SharedMessageQueue::Remove(int32_t timeoutMilliseconds, bool counted)
{
  boost::mutex::scoped_lock lock(mutex_);

  // A loop, not an if: a spurious wake-up, or another consumer taking the element first, leaves
  // the queue empty again.
  while (queue_.empty())
  {
    if (timeoutMilliseconds == 0)
    {
      elementAvailable_.wait(lock);
    }
    else if (timeoutMilliseconds < 0 ||
             (!elementAvailable_.timed_wait(lock, boost::posix_time::milliseconds(timeoutMilliseconds)) &&
              queue_.empty()))
    {
      // The timeout branch returns null only if the queue is still empty. An element that arrives
      // just as timed_wait expires is still taken.
      return nullptr;
    }
  }

  IDynamicObject* message = queue_.front();
  queue_.pop_front();
  if (counted)
  {
    taken_++;  // under the same lock: never counted nowhere
  }
  return message;
}

IDynamicObject* SharedMessageQueue::Take(int32_t timeoutMilliseconds)
{
  return Remove(timeoutMilliseconds, true);
}

void SharedMessageQueue::Release(uint64_t count)
{
  boost::mutex::scoped_lock lock(mutex_);
  // The count is clamped so the unsigned counter cannot wrap: with taken_ = 2, Release(5) leaves
  // 0.
  taken_ -= std::min(count, taken_);
}

void SharedMessageQueue::PutBack(std::vector<std::unique_ptr<IDynamicObject>>&& elements, uint64_t taken)
{
  {
    boost::mutex::scoped_lock lock(mutex_);
    // Walking backwards while pushing at the front keeps the order. For [a, b, c], c goes in
    // first, then b, then a, so a ends up at the front.
    for (auto it = elements.rbegin(); it != elements.rend(); ++it)
    {
      if (*it != nullptr)
      {
        queue_.push_front(it->get());
        it->release();
      }
    }
    taken_ -= std::min(taken, taken_);
  }

  // After the releases, the vector holds only empty pointers, so clearing it outside the lock
  // destroys nothing.
  elements.clear();
  // Several elements may have come back at once, so every waiter is woken.
  elementAvailable_.notify_all();
}

uint64_t SharedMessageQueue::Clear()
{
  boost::mutex::scoped_lock lock(mutex_);

  const uint64_t count = queue_.size();
  while (!queue_.empty())
  {
    // The unique_ptr deletes each element as it is popped, while the lock is still held.
    std::unique_ptr<IDynamicObject> message(queue_.front());
    queue_.pop_front();
  }
  return count;
}

uint64_t SharedMessageQueue::GetSize()
{
  boost::mutex::scoped_lock lock(mutex_);
  return queue_.size();
}

uint64_t SharedMessageQueue::CountWaiting()
{
  boost::mutex::scoped_lock lock(mutex_);
  return queue_.size() + taken_;
}
}  // namespace Velkarn
