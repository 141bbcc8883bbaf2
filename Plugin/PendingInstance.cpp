/*
 * Stores the identifier inline when it fits INLINE_CAPACITY and in longId_ otherwise.
 * GetInstanceId tells the two cases apart by whether longId_ is empty.
 */
#include "Plugin/PendingInstance.h"

#include <cstring>

PendingInstance::PendingInstance(const std::string& instanceId, bool isReplay) : isReplay_(isReplay)
{
  Assign(instanceId.data(), instanceId.size());
}

PendingInstance::PendingInstance(const char* instanceId, bool isReplay) : isReplay_(isReplay)
{
  Assign(instanceId, strlen(instanceId));
}

void PendingInstance::Assign(const char* instanceId, size_t length)
{
  // Exactly 64 characters still fit inline, while 65 go to longId_. An empty identifier stays
  // inline with length 0.
  if (length <= INLINE_CAPACITY)
  {
    memcpy(inlineId_, instanceId, length);
    inlineLength_ = length;
  }
  else
  {
    inlineLength_ = 0;
    longId_.assign(instanceId, length);
  }
}

std::string PendingInstance::GetInstanceId() const
{
  return longId_.empty() ? std::string(inlineId_, inlineLength_) : longId_;
}
