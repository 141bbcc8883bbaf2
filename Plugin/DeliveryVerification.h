#pragma once

#include "Plugin/SynchronizationSettings.h"
#include "Plugin/VerificationProgress.h"
#include "VelkarnFramework/Sources/SharedMessageQueue.h"

#include <boost/noncopyable.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Verifies that the destination still holds what was delivered to it: for
// every study that has instances tagged with the synchronization UUID, asks
// the destination which instances of the study it holds
// (Plugin/DestinationInventory.h), and queues again, as replayed instances,
// the tagged ones that it does not hold, after removing their tag (else the
// watch worker would skip them as sent).
//
// With de-identification on, a study is looked for under its own UID and
// under its pseudonym, and an instance is held when the destination has its
// SOP Instance UID or the pseudonym of it (instances sent before and after
// the option was turned on); a destination of Velkarn's family, asked by a
// study identifier derived from UIDs it never saw, is not verified then.
//
// Runs on the verification worker, with the settings read when it started;
// stops between two host calls or during a request once "keepRunning" is
// cleared (clear-pending, a stop) or the destination changes (a disconnect,
// another destination). Takes no lock of the plug-in but the queue's and the
// progress's.
class DeliveryVerification : public boost::noncopyable
{
public:
  DeliveryVerification(const std::shared_ptr<const SynchronizationSettings>& settings,
                       const std::atomic<bool>& keepRunning, Velkarn::SharedMessageQueue& queue,
                       VerificationProgress& progress);

  // Checks every study, reporting to the progress, and ends it (Done,
  // Stopped or Failed). Never raises.
  void Run();

private:
  struct LocalInstance
  {
    std::string instanceId;
    std::string sopInstanceUid;
  };

  struct LocalStudy
  {
    std::string studyId;  // the host's identifier of the study
    std::vector<LocalInstance> instances;
  };

  bool IsStopped() const;

  // The instances tagged with the UUID, by Study Instance UID; false when
  // stopped meanwhile.
  bool CollectTaggedInstances(std::map<std::string, LocalStudy>& studies) const;

  // Removes the tag of the instance and queues it; false when it is gone.
  bool QueueAgain(const std::string& instanceId) const;

  VerificationProgress::State Verify(std::string& failure);

  const std::shared_ptr<const SynchronizationSettings> settings_;
  const std::atomic<bool>& keepRunning_;
  Velkarn::SharedMessageQueue& queue_;
  VerificationProgress& progress_;
};
