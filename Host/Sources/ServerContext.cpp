#include "Host/Sources/ServerContext.h"

#include "Host/Logging/HostLog.h"
#include "Host/Sources/DicomParser.h"
#include "Host/Sources/HostException.h"
#include "Host/Sources/InstanceIdentifier.h"
#include "Host/Sources/TemporaryFile.h"

#include <json/json.h>

namespace VelkarnHost
{
ServerContext::ServerContext(const std::string& storageDirectory, ChangeDispatcher::Listener listener)
    : dispatcher_(std::move(listener)), storage_(storageDirectory)
{
  index_ = std::make_unique<ServerIndex>(
      storageDirectory + "/index.db",
      [this](const ChangeRecord& change)
      {
        dispatcher_.Post(static_cast<VelkarnPluginChangeType>(change.changeType),
                         static_cast<VelkarnPluginResourceType>(change.resourceType), change.resourceId);
      });
}

StoreStatus ServerContext::Store(std::string_view dicom, std::string& id, InstanceRecord* record)
{
  DicomSummary summary;
  std::string error;
  if (!ParseDicomInstance(dicom, summary, error))
  {
    throw HostException(VelkarnPluginErrorCode_BadFileFormat, error);
  }
  return StoreParsed(
      summary, dicom.size(), [&] { return storage_.Write(dicom); }, id, record);
}

StoreStatus ServerContext::Store(const TemporaryFile& dicom, std::string& id, InstanceRecord* record)
{
  DicomSummary summary;
  std::string error;
  if (!ParseDicomFile(dicom, summary, error))
  {
    throw HostException(VelkarnPluginErrorCode_BadFileFormat, error);
  }
  return StoreParsed(
      summary, dicom.GetSize(), [&] { return storage_.WriteCopy(dicom.GetDescriptor(), dicom.GetSize()); },
      id, record);
}

StoreStatus ServerContext::StoreParsed(const DicomSummary& summary, uint64_t fileSize,
                                       const std::function<std::string()>& writeFile, std::string& id,
                                       InstanceRecord* record)
{
  InstanceRecord instance;
  instance.id = ComputeResourceIdentifier(summary.patientId, summary.studyInstanceUid,
                                          summary.seriesInstanceUid, summary.sopInstanceUid);
  id = instance.id;

  if (index_->LookupInstance(instance.id, instance))
  {
    if (record != nullptr)
    {
      *record = instance;
    }
    return StoreStatus_AlreadyStored;
  }

  instance.fileSize = fileSize;
  instance.sopInstanceUid = summary.sopInstanceUid;
  instance.sopClassUid = summary.sopClassUid;
  instance.seriesInstanceUid = summary.seriesInstanceUid;
  instance.studyInstanceUid = summary.studyInstanceUid;
  instance.patientId = summary.patientId;
  instance.seriesId =
      ComputeResourceIdentifier(summary.patientId, summary.studyInstanceUid, summary.seriesInstanceUid);
  instance.studyId = ComputeResourceIdentifier(summary.patientId, summary.studyInstanceUid);
  instance.patientKey = ComputeResourceIdentifier(summary.patientId, "");
  instance.received = GetNowIsoString();

  Json::Value tags(Json::objectValue);
  for (const auto& tag : summary.mainDicomTags)
  {
    tags[tag.first] = tag.second;
  }
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  instance.mainDicomTags = Json::writeString(writer, tags);

  // New instances never take the space that deletions may need.
  index_->RestoreReserve();
  instance.fileName = writeFile();
  bool added = false;
  try
  {
    added = index_->AddInstance(instance);
  }
  catch (...)
  {
    storage_.Remove(instance.fileName);
    throw;
  }

  if (!added)
  {
    // Another thread stored the same instance in the meantime.
    storage_.Remove(instance.fileName);
    index_->LookupInstance(instance.id, instance);
    if (record != nullptr)
    {
      *record = instance;
    }
    return StoreStatus_AlreadyStored;
  }

  LogInfo("New instance stored: " + instance.id);
  if (record != nullptr)
  {
    *record = instance;
  }
  return StoreStatus_Success;
}

bool ServerContext::ReadFile(const std::string& id, std::string& dicom)
{
  InstanceRecord instance;
  if (!index_->LookupInstance(id, instance))
  {
    return false;
  }
  if (!storage_.Read(instance.fileName, dicom))
  {
    throw HostException(VelkarnPluginErrorCode_InexistentFile, "the file of instance " + id + " is missing");
  }
  return true;
}

bool ServerContext::Delete(const std::string& id)
{
  InstanceRecord removed;
  if (!index_->DeleteInstance(id, removed))
  {
    return false;
  }
  storage_.Remove(removed.fileName);
  index_->RestoreReserve();
  return true;
}
}  // namespace VelkarnHost
