/*
 * Stores DICOM instances as files in the storage folder, with a row each in the index, and passes
 * the index's change records on to the dispatcher. Each Store overload parses its input first and
 * then gives StoreParsed a callback that writes the file. StoreParsed checks for a duplicate,
 * checks free space, writes the file and adds the index row, in that order. Reads go from the
 * index row to the file name and then to the storage. Deletion removes the row before the file and
 * then tries to take back the index's reserve.
 */
#include "Host/Sources/ServerContext.h"

#include "Host/Logging/HostLog.h"
#include "Host/Sources/DicomParser.h"
#include "Host/Sources/HostException.h"
#include "Host/Sources/InstanceIdentifier.h"
#include "Host/Sources/TemporaryFile.h"

#include <json/json.h>

namespace VelkarnHost
{
// The sink lambda captures this. dispatcher_ is declared before index_, so it exists before the
// index can report a change. index_ is declared last, so it is destroyed first and can no longer
// call into a dispatcher that is gone.
ServerContext::ServerContext(const std::string& storageDirectory, uint64_t minimumFreeSpace,
                             ChangeDispatcher::Listener listener)
    : dispatcher_(std::move(listener)), storage_(storageDirectory), minimumFreeSpace_(minimumFreeSpace)
{
  index_ = std::make_unique<ServerIndex>(
      storageDirectory + "/index.db",
      [this](const ChangeRecord& change)
      {
        dispatcher_.Post(static_cast<VelkarnPluginChangeType>(change.changeType),
                         static_cast<VelkarnPluginResourceType>(change.resourceType), change.resourceId);
      });
}

// Parsing comes before any write, so bytes that are not DICOM leave the storage and the index
// untouched. The write lambda runs only inside StoreParsed, while "dicom" is still alive.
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
      summary, dicom.GetSize(), [&] { return storage_.WriteCopy(dicom.GetDescriptor(), 0, dicom.GetSize()); },
      id, record);
}

StoreStatus ServerContext::Store(const MappedFile& file, std::string_view dicom, std::string& id,
                                 InstanceRecord* record)
{
  DicomSummary summary;
  std::string error;
  if (!ParseDicomInstance(dicom, summary, error))
  {
    throw HostException(VelkarnPluginErrorCode_BadFileFormat, error);
  }
  return StoreParsed(
      summary, dicom.size(),
      [&] { return storage_.WriteCopy(file.GetDescriptor(), file.GetOffset(dicom), dicom.size()); }, id,
      record);
}

StoreStatus ServerContext::StoreParsed(const DicomSummary& summary, uint64_t fileSize,
                                       const std::function<std::string()>& writeFile, std::string& id,
                                       InstanceRecord* record)
{
  InstanceRecord instance;
  // The identifier is derived from the patient ID and the study, series and SOP instance UIDs. The
  // same instance sent twice gets the same id and is caught here without its file being written
  // again.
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

  // Space is checked before the file is written, so a refused upload leaves no file behind.
  CheckRoomForUpload();
  instance.fileName = writeFile();
  bool added = false;
  // If the index insert throws, the file just written is removed, so no stored file is left
  // without an index row.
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
    // The record then describes the copy that was stored first, not the file that was just
    // removed.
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

void ServerContext::CheckRoomForUpload()
{
  uint64_t available = 0;
  // When the free space cannot be measured, this check is skipped and only the reserve decides.
  // Example: with 512 KiB free and a minimum of 1 MiB, the message reads "512 KiB free, below ...
  // (1024 KiB)".
  if (storage_.GetAvailableSpace(available) && available < minimumFreeSpace_)
  {
    throw HostException(VelkarnPluginErrorCode_FullStorage,
                        std::to_string(available / 1024) + " KiB free, below \"StorageMinimumFreeSpace\" (" +
                            std::to_string(minimumFreeSpace_ / 1024) +
                            " KiB); delete instances to free space");
  }
  // Uploads stay refused until the reserve that the index gave up for deletions has been made
  // again.
  if (!index_->RestoreReserve())
  {
    throw HostException(VelkarnPluginErrorCode_FullStorage,
                        "no room for the space that the index keeps in reserve for deletions; delete "
                        "instances to free space");
  }
}

bool ServerContext::IsStorageWritable()
{
  // Only HostException means "not writable" here; any other exception reaches the caller.
  try
  {
    CheckRoomForUpload();
  }
  catch (const HostException&)
  {
    return false;
  }
  return storage_.CanWrite();
}

std::shared_ptr<const OpenedFile> ServerContext::OpenFile(const std::string& id)
{
  InstanceRecord instance;
  if (!index_->LookupInstance(id, instance))
  {
    return nullptr;
  }
  // A known instance whose file cannot be opened is an error, while an unknown id gives null.
  std::shared_ptr<const OpenedFile> file = storage_.Open(instance.fileName);
  if (!file)
  {
    throw HostException(VelkarnPluginErrorCode_InexistentFile, "the file of instance " + id + " is missing");
  }
  return file;
}

bool ServerContext::ReadFile(const std::string& id, std::string& dicom)
{
  const std::shared_ptr<const OpenedFile> file = OpenFile(id);
  if (!file)
  {
    return false;
  }
  if (!file->ReadAll(dicom))
  {
    throw HostException(VelkarnPluginErrorCode_InexistentFile,
                        "the file of instance " + id + " cannot be read");
  }
  return true;
}

bool ServerContext::Delete(const std::string& id)
{
  InstanceRecord removed;
  // The row goes first and yields the file name, so lookups stop finding the instance before its
  // file is removed.
  if (!index_->DeleteInstance(id, removed))
  {
    return false;
  }
  storage_.Remove(removed.fileName);
  // As soon as the freed space allows; when it does not, uploads wait for it.
  (void)index_->RestoreReserve();
  return true;
}
}  // namespace VelkarnHost
