#pragma once

#include "VelkarnFramework/Sources/IDynamicObject.h"

#include <cstddef>
#include <string>

// One instance waiting in the pending queue for the watch worker. Immutable
// once built, so the queue may hand it between threads without a lock.
class PendingInstance : public Velkarn::IDynamicObject
{
public:
  // "instanceId" is copied: the host's text need not outlive the call.
  // "isReplay" is true when the history scan queued the instance; such an
  // instance is sent even while automated routing is off.
  PendingInstance(const std::string& instanceId, bool isReplay);
  PendingInstance(const char* instanceId, bool isReplay);

  ~PendingInstance() override = default;

  // The host's identifier, used verbatim in "/instances/{id}".
  std::string GetInstanceId() const;

  bool IsReplay() const { return isReplay_; }

private:
  void Assign(const char* instanceId, size_t length);

  // The host's identifiers (44 characters) are kept inside the element, so
  // that queuing one from the change listener costs a single allocation, the
  // element itself; a longer identifier goes to longId_.
  static constexpr size_t INLINE_CAPACITY = 64;

  char inlineId_[INLINE_CAPACITY];
  size_t inlineLength_;
  std::string longId_;
  bool isReplay_;
};
