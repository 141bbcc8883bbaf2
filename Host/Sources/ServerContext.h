#pragma once

#include "Host/Sources/ChangeDispatcher.h"
#include "Host/Sources/DicomParser.h"
#include "Host/Sources/FileStorage.h"
#include "Host/Sources/MappedFile.h"
#include "Host/Sources/ServerIndex.h"
#include "Host/Sources/TemporaryFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace VelkarnHost
{
enum StoreStatus
{
  StoreStatus_Success,
  StoreStatus_AlreadyStored
};

// The DICOM store: files, index and change notifications together. All
// members are thread-safe.
class ServerContext
{
public:
  // Opens (or creates) the storage folder and its index. Changes are handed
  // to "listener" on the dispatcher's own thread. Uploads are refused while
  // the storage's disk has less than "minimumFreeSpace" bytes free.
  ServerContext(const std::string& storageDirectory, uint64_t minimumFreeSpace,
                ChangeDispatcher::Listener listener);

  // Parses and stores one DICOM file. Throws HostException(BadFileFormat) for
  // bytes that are not a DICOM instance, and HostException(FullStorage) when
  // CheckRoomForUpload refuses it or the disk is full: nothing is then
  // stored. An instance already stored is left untouched
  // (StoreStatus_AlreadyStored).
  StoreStatus Store(std::string_view dicom, std::string& id, InstanceRecord* record = nullptr);
  // The same for a DICOM file on disk (a large upload), read and copied with
  // little memory.
  StoreStatus Store(const TemporaryFile& dicom, std::string& id, InstanceRecord* record = nullptr);
  // The same for "dicom", a view of "file"'s content (a part of a large
  // request body): read in place, and copied into the storage from the file
  // rather than through the mapping, so its pages are not made resident.
  StoreStatus Store(const MappedFile& file, std::string_view dicom, std::string& id,
                    InstanceRecord* record = nullptr);

  // The stored file of an instance, opened; null when the instance is
  // unknown. Throws HostException(InexistentFile) when its file is missing.
  std::shared_ptr<const OpenedFile> OpenFile(const std::string& id);
  // The same, read whole; false when the instance is unknown.
  bool ReadFile(const std::string& id, std::string& dicom);
  bool Delete(const std::string& id);

  // Throws HostException(FullStorage) when the disk has less free space than
  // the minimum, or no room to make the index's reserve again (the space that
  // deletions need is never given to an upload).
  void CheckRoomForUpload();

  // Whether a new instance could be stored now: CheckRoomForUpload would let
  // it in and FileStorage::CanWrite succeeds.
  bool IsStorageWritable();

  ServerIndex& GetIndex() { return *index_; }
  ChangeDispatcher& GetDispatcher() { return dispatcher_; }

private:
  // Stores the instance that "summary" describes, its file written by
  // "writeFile" (which returns the name in the storage) unless it is there.
  StoreStatus StoreParsed(const DicomSummary& summary, uint64_t fileSize,
                          const std::function<std::string()>& writeFile, std::string& id,
                          InstanceRecord* record);

  ChangeDispatcher dispatcher_;
  FileStorage storage_;
  const uint64_t minimumFreeSpace_;
  std::unique_ptr<ServerIndex> index_;
};
}  // namespace VelkarnHost
