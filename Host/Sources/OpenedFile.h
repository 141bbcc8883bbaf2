#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace VelkarnHost
{
// A stored file opened for reading, answered in pieces rather than read into
// memory at once. The open descriptor keeps the content readable even after
// the file is removed, so a deletion never cuts an answer being written.
// Stored files never change once written (FileStorage), so the size taken at
// opening holds. Reads may come from any thread (positioned reads, no shared
// offset); closes the descriptor when destroyed.
class OpenedFile
{
public:
  // Null when "path" does not exist, cannot be opened or is not a regular
  // file.
  static std::unique_ptr<OpenedFile> Open(const std::string& path);

  ~OpenedFile();
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  uint64_t GetSize() const { return size_; }

  // Reads up to "size" bytes at "offset" into "target"; returns how many, 0
  // at the end of the file, -1 on a read error (errno set).
  ssize_t ReadAt(void* target, size_t size, uint64_t offset) const;

  // The whole file. False on a read error or a file shorter than its size.
  bool ReadAll(std::string& content) const;

private:
  OpenedFile(int descriptor, uint64_t size) : descriptor_(descriptor), size_(size) {}

  const int descriptor_;
  const uint64_t size_;
};
}  // namespace VelkarnHost
