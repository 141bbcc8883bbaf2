#include "VelkarnFramework/Sources/SharedMessageQueue.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <memory>

namespace Velkarn
{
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
    owner.release();
  }

  elementAvailable_.notify_one();
}

IDynamicObject* SharedMessageQueue::Dequeue(int32_t timeoutMilliseconds)
{
  boost::mutex::scoped_lock lock(mutex_);

  while (queue_.empty())
  {
    if (timeoutMilliseconds == 0)
    {
      elementAvailable_.wait(lock);
    }
    else if (!elementAvailable_.timed_wait(lock, boost::posix_time::milliseconds(timeoutMilliseconds)) &&
             queue_.empty())
    {
      return nullptr;
    }
  }

  IDynamicObject* message = queue_.front();
  queue_.pop_front();
  return message;
}

void SharedMessageQueue::Clear()
{
  boost::mutex::scoped_lock lock(mutex_);

  while (!queue_.empty())
  {
    std::unique_ptr<IDynamicObject> message(queue_.front());
    queue_.pop_front();
  }
}

uint64_t SharedMessageQueue::GetSize()
{
  boost::mutex::scoped_lock lock(mutex_);
  return queue_.size();
}
}  // namespace Velkarn
