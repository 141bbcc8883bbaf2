#include "Plugin/InstancesToSynchronize.h"

#include "HostAccess/RestApi.h"
#include "Plugin/DicomJson.h"
#include "Plugin/PluginConfiguration.h"
#include "VelkarnFramework/Sources/Logging.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <chrono>

const char* const InstancesToSynchronize::SYNCHRONIZATION_METADATA = "4455";

const char* const InstancesToSynchronize::DEIDENTIFICATION_UNAVAILABLE =
    "De-identification is on, but there is no de-identification key: not sent, so that no identifying data "
    "leaves this server";

namespace
{
std::string GetInstanceUri(const std::string& instanceId)
{
  return "/instances/" + instanceId;
}

std::string GetSynchronizationTagUri(const std::string& instanceId)
{
  return GetInstanceUri(instanceId) + "/metadata/" + InstancesToSynchronize::SYNCHRONIZATION_METADATA;
}
}  // namespace

InstancesToSynchronize::InstancesToSynchronize(const ServerConfiguration& server, bool automatedDeletion,
                                               const std::string& synchronizationUuid)
    : server_(server),
      automatedDeletion_(automatedDeletion),
      synchronizationUuid_(synchronizationUuid),
      totalSize_(0)
{
}

std::unique_ptr<InstancesToSynchronize> InstancesToSynchronize::Create(
    const SynchronizationSettings& settings)
{
  if (!settings.HasActiveServer())
  {
    return nullptr;
  }

  std::unique_ptr<InstancesToSynchronize> batch(new InstancesToSynchronize(
      *settings.activeServer, settings.automatedDeletion, settings.synchronizationUuid));
  batch->SetAutomatedRecovery(settings.automatedRecovery);
  batch->SetDeidentification(settings.deidentification.enabled, settings.deidentifier);
  return batch;
}

std::unique_ptr<InstancesToSynchronize> InstancesToSynchronize::CreateFromConfiguration()
{
  return Create(*PluginConfiguration::GetSettings());
}

InstancesToSynchronize::AddResult InstancesToSynchronize::AddInstance(const std::string& instanceId)
{
  // The same instance may be queued twice (by the change listener and by a
  // replay or a resume): one batch sends it once.
  if (addedIds_.count(instanceId) != 0)
  {
    return AddResult_AlreadySent;
  }

  Json::Value description;
  if (!VelkarnPlugins::RestApiGet(description, GetInstanceUri(instanceId), false))
  {
    return AddResult_Gone;  // Deleted in the meantime
  }

  // The tag is compared before the file is read, so an instance already sent
  // costs no file transfer.
  std::string tag;
  if (VelkarnPlugins::RestApiGetString(tag, GetSynchronizationTagUri(instanceId), false) &&
      tag == synchronizationUuid_)
  {
    return AddResult_AlreadySent;
  }

  std::string sopInstanceUid;
  if (!LookupSopInstanceUid(sopInstanceUid, description))
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadFileFormat);
  }

  if (deidentification_ && deidentifier_ == nullptr)
  {
    lastRefusal_ = Refusal{instanceId, sopInstanceUid, DEIDENTIFICATION_UNAVAILABLE};
    return AddResult_Refused;
  }

  // Checked before the file is read: the instance is read again in its own
  // batch.
  if (addedUids_.count(sopInstanceUid) != 0)
  {
    return AddResult_UidInBatch;
  }

  std::string dicom;
  if (!VelkarnPlugins::RestApiGetString(dicom, GetInstanceUri(instanceId) + "/file", false))
  {
    return AddResult_Gone;
  }

  // The UID by which the destination will acknowledge the instance.
  std::string sentUid = sopInstanceUid;
  if (deidentification_)
  {
    // One instance in memory at a time: the original goes as soon as its
    // de-identified copy exists. Pseudonyms map UIDs one to one, so the
    // check above on the original UID holds for the new one.
    Deidentification::Result deidentified = deidentifier_->Apply(dicom.data(), dicom.size());
    if (deidentified.IsRefused())
    {
      lastRefusal_ = Refusal{instanceId, sopInstanceUid, deidentified.refusal};
      return AddResult_Refused;
    }
    dicom.swap(deidentified.dicom);
    sentUid.swap(deidentified.sopInstanceUid);
  }

  instanceIds_.reserve(instanceIds_.size() + 1);
  dicomContents_.reserve(dicomContents_.size() + 1);
  sopInstanceUids_.reserve(sopInstanceUids_.size() + 1);

  addedIds_.insert(instanceId);
  try
  {
    addedUids_.insert(sopInstanceUid);
  }
  catch (...)
  {
    addedIds_.erase(instanceId);
    throw;
  }

  // Nothing below can fail, so the three lists stay aligned.
  totalSize_ += dicom.size();
  instanceIds_.push_back(instanceId);
  sopInstanceUids_.push_back(sentUid);
  dicomContents_.emplace_back();
  dicomContents_.back().swap(dicom);
  return AddResult_Added;
}

bool InstancesToSynchronize::Execute()
{
  const bool success = Send();
  MarkDelivered();
  return success;
}

bool InstancesToSynchronize::Send()
{
  outcome_ = Outcome();
  accepted_.clear();

  if (instanceIds_.empty())
  {
    return true;
  }

  std::unique_ptr<ITransferClient> client = server_.CreateClient();
  client->SetContinueAfterRefusal(automatedRecovery_);
  client->UseThreadPool(threadPool_);
  client->SetCancellation(isCancelled_);

  // A monotonic clock (a change of the wall clock must not distort the
  // duration), read before the first AddDicom: the peer protocol uploads each
  // instance there, so the transfer starts here rather than at Execute().
  const auto start = std::chrono::steady_clock::now();

  for (size_t i = 0; i < instanceIds_.size(); i++)
  {
    if (isCancelled_ && isCancelled_())
    {
      // What a client that sends at once has already sent stays untagged: it
      // is sent again with the instance's next batch.
      outcome_.result = Outcome::Result_Cancelled;
      Clear();
      return false;
    }

    client->AddStoredDicom(sopInstanceUids_[i], dicomContents_[i], instanceIds_[i]);
    std::string().swap(dicomContents_[i]);  // The client holds its own copy by now
  }

  const uint64_t count = instanceIds_.size();
  LOG(WARNING) << "Zenbar Cloud plugin: Starting the synchronization of " << count << " DICOM instance(s) ("
               << totalSize_ << " bytes)";

  bool success = client->Execute();
  if (!success)
  {
    // Refused only as already held, each by an instance that an earlier
    // attempt delivered: every instance is at the destination.
    const TransferReport& report = client->GetReport();
    success = !report.IsUnreachable() && !report.IsBatchRefused() && !report.IsCancelled() &&
              !report.GetRefusedInstances().empty() && GetRefusals(report).empty();
  }
  outcome_.duration =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  const int64_t duration = outcome_.duration.count() / 1000;

  if (success)
  {
    client.reset();
    outcome_.accepted = SelectAccepted({});
    LOG(WARNING) << "Zenbar Cloud plugin: Sucessfully synchronized " << count << " DICOM instance(s) ("
                 << totalSize_ << " bytes), in " << duration << "ms";
  }
  else if (client->GetReport().IsCancelled() || (isCancelled_ && isCancelled_()))
  {
    // Abandoned: whatever reached the destination stays untagged and is
    // sent again with the instance's next batch.
    LOG(WARNING) << "Zenbar Cloud plugin: The synchronization of " << count << " DICOM instance(s) ("
                 << totalSize_ << " bytes) was cancelled after " << duration << "ms";
    outcome_.result = Outcome::Result_Cancelled;
    client.reset();
  }
  else
  {
    LOG(ERROR) << "Zenbar Cloud plugin: Error during synchronization of " << count << " DICOM instance(s) ("
               << totalSize_ << " bytes), after " << duration << "ms";
    ReadFailure(client->GetReport());
    client.reset();
  }

  Clear();
  return success;
}

void InstancesToSynchronize::ReadFailure(const TransferReport& report)
{
  outcome_.result = Outcome::Result_Failed;
  outcome_.unreachable = report.IsUnreachable();

  if (automatedRecovery_ && report.IsUnreachable())
  {
    outcome_.result = Outcome::Result_Unreachable;
    outcome_.reason = report.GetReason();
    outcome_.retryAfter = report.GetRetryAfter();
    outcome_.possiblyStored = report.GetPossiblyStored();
    return;
  }

  const std::map<std::string, std::string> refused = GetRefusals(report);

  // Only with automated recovery are the instances that the destination did
  // accept told apart; otherwise the batch fails as one unit.
  const bool oneByOne = automatedRecovery_ && !report.IsBatchRefused() && !refused.empty();
  if (oneByOne)
  {
    outcome_.accepted = SelectAccepted(refused);
  }

  std::string batchReason = report.GetReason();
  if (batchReason.empty())
  {
    batchReason = refused.empty() ? "The transfer failed" : "Another instance of the batch was refused";
  }

  for (size_t i = 0; i < instanceIds_.size(); i++)
  {
    const auto found = refused.find(sopInstanceUids_[i]);
    if (found != refused.end())
    {
      outcome_.refusals.push_back(Refusal{instanceIds_[i], sopInstanceUids_[i], found->second});
    }
    else if (!oneByOne)
    {
      outcome_.refusals.push_back(Refusal{instanceIds_[i], sopInstanceUids_[i], batchReason});
    }
  }
}

std::map<std::string, std::string> InstancesToSynchronize::GetRefusals(const TransferReport& report) const
{
  std::map<std::string, std::string> refused = report.GetRefusedInstances();
  for (const std::string& uid : report.GetAlreadyHeld())
  {
    if (possiblyStoredBefore_.count(uid) != 0)
    {
      refused.erase(uid);
    }
  }
  return refused;
}

uint64_t InstancesToSynchronize::SelectAccepted(const std::map<std::string, std::string>& refused)
{
  accepted_.reserve(instanceIds_.size());
  for (size_t i = 0; i < instanceIds_.size(); i++)
  {
    if (refused.count(sopInstanceUids_[i]) == 0)
    {
      accepted_.push_back(instanceIds_[i]);
    }
  }
  return accepted_.size();
}

void InstancesToSynchronize::MarkDelivered()
{
  std::vector<std::string> accepted;
  accepted.swap(accepted_);

  for (const std::string& instanceId : accepted)
  {
    // The destination has the instance whatever happens here: a failure to
    // tag it only means that a later replay sends it again. An instance
    // deleted meanwhile answers "not found", which is no failure.
    try
    {
      if (automatedDeletion_)
      {
        VelkarnPlugins::RestApiDelete(GetInstanceUri(instanceId), false);
      }
      else
      {
        Json::Value answer;
        VelkarnPlugins::RestApiPut(answer, GetSynchronizationTagUri(instanceId), synchronizationUuid_, false);
      }
    }
    catch (const Velkarn::VelkarnException& e)
    {
      LOG(ERROR) << "Zenbar Cloud plugin: Cannot " << (automatedDeletion_ ? "delete" : "tag")
                 << " the synchronized instance " << instanceId << ": " << e.What();
    }
  }
}

void InstancesToSynchronize::Clear()
{
  addedIds_.clear();
  addedUids_.clear();
  instanceIds_.clear();
  std::vector<std::string>().swap(dicomContents_);
  sopInstanceUids_.clear();
  totalSize_ = 0;
}
