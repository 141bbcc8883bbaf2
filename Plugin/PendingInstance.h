#pragma once

#include "VelkarnFramework/Sources/IDynamicObject.h"

#include <string>

// One instance waiting in the pending queue for the watch worker. Immutable
// once built, so the queue may hand it between threads without a lock.
class PendingInstance : public Velkarn::IDynamicObject
{
public:
  // "instanceId" is copied: the host's text need not outlive the call.
  // "isReplay" is true when the history scan queued the instance; such an
  // instance is sent even while automated routing is off.
  PendingInstance(const std::string& instanceId, bool isReplay) : instanceId_(instanceId), isReplay_(isReplay)
  {
  }

  ~PendingInstance() override = default;

  // The host's identifier, used verbatim in "/instances/{id}".
  const std::string& GetInstanceId() const { return instanceId_; }

  bool IsReplay() const { return isReplay_; }

private:
  const std::string instanceId_;
  const bool isReplay_;
};
