/*
 * Checks, study by study, that the active destination still holds every local instance tagged with
 * this synchronization's UUID, and queues the missing ones again. Run wraps Verify, which refuses
 * unsupported destinations, groups the tagged instances by Study Instance UID through
 * CollectTaggedInstances, then compares each study with what a DestinationInventory lists. Each
 * missing instance goes through QueueAgain, which drops its tag before queuing it so that the
 * watch worker sends it instead of skipping it. The stop checks between host calls compare the
 * keep-running flag and the destination generation captured in the settings.
 */
#include "Plugin/DeliveryVerification.h"

#include "HostAccess/RestApi.h"
#include "Plugin/DestinationInventory.h"
#include "Plugin/InstancesToSynchronize.h"
#include "Plugin/PendingInstance.h"
#include "Plugin/PluginConfiguration.h"
#include "VelkarnFramework/Sources/Logging.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <set>

namespace
{
std::string GetTagUri(const std::string& instanceId)
{
  // The metadata entry whose value is compared with the synchronization UUID.
  return "/instances/" + instanceId + "/metadata/" + InstancesToSynchronize::SYNCHRONIZATION_METADATA;
}

// The Study Instance UID and SOP Instance UID of an instance description.
bool ReadUids(std::string& studyInstanceUid, std::string& sopInstanceUid, std::string& studyId,
              const Json::Value& description)
{
  // All three fields must be strings; an instance lacking any of them is left out of the
  // verification altogether.
  if (!description.isObject() || !description["MainDicomTags"].isObject() ||
      !description["MainDicomTags"]["StudyInstanceUID"].isString() ||
      !description["MainDicomTags"]["SOPInstanceUID"].isString() || !description["ParentStudy"].isString())
  {
    return false;
  }
  studyInstanceUid = description["MainDicomTags"]["StudyInstanceUID"].asString();
  sopInstanceUid = description["MainDicomTags"]["SOPInstanceUID"].asString();
  studyId = description["ParentStudy"].asString();
  return true;
}
}  // namespace

DeliveryVerification::DeliveryVerification(const std::shared_ptr<const SynchronizationSettings>& settings,
                                           const std::atomic<bool>& keepRunning,
                                           Velkarn::SharedMessageQueue& queue, VerificationProgress& progress)
    : settings_(settings), keepRunning_(keepRunning), queue_(queue), progress_(progress)
{
}

bool DeliveryVerification::IsStopped() const
{
  // The generation is read live and compared with the one these settings were read with, so any
  // change of destination stops the run.
  return !keepRunning_ || PluginConfiguration::GetDestinationGeneration() != settings_->destinationGeneration;
}

bool DeliveryVerification::CollectTaggedInstances(std::map<std::string, LocalStudy>& studies) const
{
  Json::Value ids;
  if (!VelkarnPlugins::RestApiGet(ids, "/instances", false) || !ids.isArray())
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_InternalError, "Cannot list the instances", true);
  }

  for (const Json::Value& id : static_cast<const Json::Value&>(ids))
  {
    if (IsStopped())
    {
      return false;
    }
    if (!id.isString())
    {
      continue;
    }

    // The tag first: most instances of a busy site were sent already, and an
    // untagged one needs nothing more.
    std::string tag;
    // An unreadable tag and a tag from another synchronization are treated alike: the instance is
    // not checked.
    if (!VelkarnPlugins::RestApiGetString(tag, GetTagUri(id.asString()), false) ||
        tag != settings_->synchronizationUuid)
    {
      continue;
    }

    Json::Value description;
    std::string studyUid;
    LocalInstance instance{id.asString(), ""};
    std::string studyId;
    if (VelkarnPlugins::RestApiGet(description, "/instances/" + id.asString(), false) &&
        ReadUids(studyUid, instance.sopInstanceUid, studyId, description))
    {
      // Instances of one study share an entry; its study identifier is rewritten by each of them.
      LocalStudy& study = studies[studyUid];
      study.studyId = studyId;
      study.instances.push_back(instance);
    }
  }
  return true;
}

bool DeliveryVerification::QueueAgain(const std::string& instanceId) const
{
  // Untagged first: the watch worker skips an instance tagged with the UUID.
  if (!VelkarnPlugins::RestApiDelete(GetTagUri(instanceId), false))
  {
    Json::Value description;
    if (!VelkarnPlugins::RestApiGet(description, "/instances/" + instanceId, false))
    {
      return false;  // Deleted meanwhile
    }
  }
  queue_.Enqueue(new PendingInstance(instanceId, true));
  return true;
}

VerificationProgress::State DeliveryVerification::Verify(std::string& failure)
{
  if (!settings_->HasActiveServer() || !DestinationInventory::IsSupported(*settings_->activeServer))
  {
    failure = "The destination cannot tell which instances it holds";
    return VerificationProgress::State_Failed;
  }

  // With de-identification, the destination holds the pseudonyms; an
  // instance sent before it was turned on holds its own UIDs, so both are
  // looked for. A server of Velkarn's family is asked by its own study
  // identifier, which only it can derive from the pseudonymised UIDs.
  const Deidentification::Deidentifier* pseudonyms =
      (settings_->deidentifier != nullptr && !settings_->deidentifier->GetSettings().retainUids)
          ? settings_->deidentifier.get()
          : nullptr;
  if (pseudonyms != nullptr && settings_->activeServer->GetProtocolType() != ProtocolType_DicomWeb)
  {
    failure = "De-identified instances can be verified on a DICOMweb destination only";
    return VerificationProgress::State_Failed;
  }

  std::map<std::string, LocalStudy> studies;
  if (!CollectTaggedInstances(studies))
  {
    return VerificationProgress::State_Stopped;
  }

  const DestinationInventory inventory(*settings_->activeServer, [this] { return IsStopped(); });
  for (const auto& study : studies)
  {
    if (IsStopped())
    {
      return VerificationProgress::State_Stopped;
    }

    std::set<std::string> held;
    // The study is listed under its own UID and, with pseudonyms, again under its mapped UID; the
    // union of both answers is compared below.
    bool listed = inventory.ListStudy(held, failure, study.first, study.second.studyId);
    if (listed && pseudonyms != nullptr)
    {
      std::set<std::string> heldAsPseudonyms;
      listed = inventory.ListStudy(heldAsPseudonyms, failure, pseudonyms->MapUid(study.first),
                                   study.second.studyId);
      held.insert(heldAsPseudonyms.begin(), heldAsPseudonyms.end());
    }
    if (IsStopped())
    {
      return VerificationProgress::State_Stopped;  // Whatever came back: nothing more is done
    }
    // One study that cannot be listed ends the whole run as Failed, with the destination's
    // sentence in "failure".
    if (!listed)
    {
      return VerificationProgress::State_Failed;
    }

    uint64_t missing = 0;
    uint64_t queued = 0;
    for (const LocalInstance& instance : study.second.instances)
    {
      // An instance counts as held when either its own SOP Instance UID or its pseudonym is in the
      // union.
      const bool isHeld =
          held.count(instance.sopInstanceUid) != 0 ||
          (pseudonyms != nullptr && held.count(pseudonyms->MapUid(instance.sopInstanceUid)) != 0);
      if (!isHeld)
      {
        missing++;
        if (QueueAgain(instance.instanceId))
        {
          queued++;
        }
      }
    }
    if (missing != 0)
    {
      LOG(WARNING) << "Zenbar Cloud plugin: The destination lacks " << missing
                   << " DICOM instance(s) of the study " << study.first << ", " << queued
                   << " queued to be sent again";
    }
    progress_.AddStudyChecked(missing, queued);
  }

  return VerificationProgress::State_Done;
}

void DeliveryVerification::Run()
{
  // Failed stays the state when Verify raises, so the catch blocks only need to fill "failure".
  VerificationProgress::State state = VerificationProgress::State_Failed;
  std::string failure;
  try
  {
    state = Verify(failure);
  }
  catch (const Velkarn::VelkarnException& e)
  {
    failure = std::string("The host could not answer: ") + e.What();
  }
  catch (...)
  {
    failure = "Native exception during the verification";
  }

  // A sentence written by ListStudy just before a stop would otherwise be reported with a Stopped
  // or Done state.
  if (state != VerificationProgress::State_Failed)
  {
    failure.clear();
  }
  progress_.End(state, failure);
}
