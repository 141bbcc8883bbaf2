#include "Plugin/InstancesToSynchronize.h"

#include "HostAccess/RestApi.h"
#include "Plugin/PluginConfiguration.h"
#include "Plugin/VelkarnPeerClient.h"
#include "VelkarnFramework/Sources/Logging.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <chrono>

const char* const InstancesToSynchronize::SYNCHRONIZATION_METADATA = "4455";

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

std::unique_ptr<InstancesToSynchronize> InstancesToSynchronize::CreateFromConfiguration()
{
  PluginConfiguration::Lock lock;
  const PluginConfiguration& configuration = lock.GetConfiguration();

  if (!configuration.HasActiveServer())
  {
    return nullptr;
  }

  return std::unique_ptr<InstancesToSynchronize>(
      new InstancesToSynchronize(configuration.GetActiveServer(), configuration.IsAutomatedDeletion(),
                                 configuration.GetSynchronizationUuid()));
}

void InstancesToSynchronize::AddInstance(const std::string& instanceId)
{
  Json::Value description;
  if (!VelkarnPlugins::RestApiGet(description, GetInstanceUri(instanceId), false))
  {
    return;  // Deleted in the meantime
  }

  // The tag is compared before the file is read, so an instance already sent
  // costs no file transfer.
  std::string tag;
  if (VelkarnPlugins::RestApiGetString(tag, GetSynchronizationTagUri(instanceId), false) &&
      tag == synchronizationUuid_)
  {
    return;
  }

  std::string sopInstanceUid;
  if (!VelkarnPeerClient::LookupSopInstanceUid(sopInstanceUid, description))
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadFileFormat);
  }

  std::string dicom;
  if (!VelkarnPlugins::RestApiGetString(dicom, GetInstanceUri(instanceId) + "/file", false))
  {
    return;
  }

  instanceIds_.reserve(instanceIds_.size() + 1);
  dicomContents_.reserve(dicomContents_.size() + 1);
  sopInstanceUids_.reserve(sopInstanceUids_.size() + 1);

  // Nothing below can fail, so the three lists stay aligned.
  totalSize_ += dicom.size();
  instanceIds_.push_back(instanceId);
  sopInstanceUids_.push_back(sopInstanceUid);
  dicomContents_.emplace_back();
  dicomContents_.back().swap(dicom);
}

bool InstancesToSynchronize::Execute()
{
  if (instanceIds_.empty())
  {
    return true;
  }

  std::unique_ptr<ITransferClient> client = server_.CreateClient();

  for (size_t i = 0; i < instanceIds_.size(); i++)
  {
    client->AddDicom(sopInstanceUids_[i], dicomContents_[i]);
    std::string().swap(dicomContents_[i]);  // The client holds its own copy by now
  }

  const uint64_t count = instanceIds_.size();
  LOG(WARNING) << "Zenbar Cloud plugin: Starting the synchronization of " << count << " DICOM instance(s) ("
               << totalSize_ << " bytes)";

  // A monotonic clock: a change of the wall clock during the transfer must
  // not distort the duration.
  const auto start = std::chrono::steady_clock::now();
  const bool success = client->Execute();
  const int64_t duration =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
          .count() /
      1000;

  client.reset();

  if (success)
  {
    MarkAsSynchronized();
    LOG(WARNING) << "Zenbar Cloud plugin: Sucessfully synchronized " << count << " DICOM instance(s) ("
                 << totalSize_ << " bytes), in " << duration << "ms";
  }
  else
  {
    LOG(ERROR) << "Zenbar Cloud plugin: Error during synchronization of " << count << " DICOM instance(s) ("
               << totalSize_ << " bytes), after " << duration << "ms";
  }

  Clear();
  return success;
}

void InstancesToSynchronize::MarkAsSynchronized() const
{
  // An instance deleted meanwhile answers "not found": the others are still
  // processed.
  for (const std::string& instanceId : instanceIds_)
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
}

void InstancesToSynchronize::Clear()
{
  instanceIds_.clear();
  std::vector<std::string>().swap(dicomContents_);
  sopInstanceUids_.clear();
  totalSize_ = 0;
}
