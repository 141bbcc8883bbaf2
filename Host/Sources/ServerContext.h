#pragma once

#include "Host/Sources/ChangeDispatcher.h"
#include "Host/Sources/DicomParser.h"
#include "Host/Sources/FileStorage.h"
#include "Host/Sources/ServerIndex.h"
#include "Host/Sources/TemporaryFile.h"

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
  // to "listener" on the dispatcher's own thread.
  ServerContext(const std::string& storageDirectory, ChangeDispatcher::Listener listener);

  // Parses and stores one DICOM file. Throws HostException(BadFileFormat) for
  // bytes that are not a DICOM instance: nothing is then stored. An instance
  // already stored is left untouched (StoreStatus_AlreadyStored).
  StoreStatus Store(std::string_view dicom, std::string& id, InstanceRecord* record = nullptr);
  // The same for a DICOM file on disk (a large upload), read and copied with
  // little memory.
  StoreStatus Store(const TemporaryFile& dicom, std::string& id, InstanceRecord* record = nullptr);

  // False when the instance is unknown.
  bool ReadFile(const std::string& id, std::string& dicom);
  bool Delete(const std::string& id);

  // Whether a new instance could be stored now (see FileStorage::CanWrite).
  bool IsStorageWritable() const { return storage_.CanWrite(); }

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
  std::unique_ptr<ServerIndex> index_;
};
}  // namespace VelkarnHost
