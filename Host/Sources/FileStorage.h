#pragma once

#include "Host/Sources/OpenedFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace VelkarnHost
{
// The DICOM files on disk, one file per instance under "root", spread over
// two levels of sub-folders. Thread-safe: files are never shared between
// writers, and a write is atomic (temporary file, sync, rename), so a reader
// sees either nothing or the whole file.
class FileStorage
{
public:
  // Creates the folder when needed and removes the temporary files of writes
  // that were interrupted; throws HostException when impossible.
  explicit FileStorage(const std::string& root);

  // Writes a new file and returns its name. Throws HostException on failure,
  // leaving nothing behind: FullStorage when the disk is full, else
  // CannotWriteFile; the details give the system's reason and name the file
  // relative to the storage folder only (they reach clients).
  std::string Write(std::string_view content);

  // The same with "size" bytes of the file "source" from "offset" on,
  // copied through a small buffer (the descriptor's offset is not used).
  std::string WriteCopy(int source, uint64_t offset, uint64_t size);

  // The file opened for reading; null when it does not exist or cannot be
  // opened.
  std::unique_ptr<OpenedFile> Open(const std::string& name) const;

  // Removes the file; a missing file is not an error.
  void Remove(const std::string& name);

  // Whether a new file can be written now: one byte is written to a file
  // that has no name (nothing stays behind, even after a crash). Cheap
  // enough for a health check; a full disk or a read-only folder gives
  // false.
  bool CanWrite() const;

  // See the function below, for the storage folder.
  bool GetAvailableSpace(uint64_t& bytes) const;

private:
  std::string GetPath(const std::string& name) const;
  // Writes a new file with "writeContent" (false with errno on failure).
  std::string WriteWith(const std::function<bool(int fd)>& writeContent);

  std::string root_;
};

// Bytes of the file system of "folder" that the host may still write; false
// when the system cannot tell.
bool GetAvailableSpace(const std::string& folder, uint64_t& bytes);
}  // namespace VelkarnHost
