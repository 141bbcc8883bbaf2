#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace VelkarnHost
{
// A file without a name, for data too large to be held in memory (a large
// request body): it takes disk space instead, and disappears when the object
// goes, or with the process, so that a crash leaves nothing behind. Used by
// one thread at a time while written; reading members may then be called from
// any thread.
class TemporaryFile
{
public:
  // A new empty file in "directory"; null, with the system's reason in
  // "error" (an errno value), when none can be made.
  static std::unique_ptr<TemporaryFile> Create(const std::string& directory, int& error);

  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Appends at the end; false with the reason in errno (ENOSPC for a full
  // disk), the size then unchanged as far as readers go.
  [[nodiscard]] bool Append(const void* data, size_t size);

  int GetDescriptor() const { return fd_; }
  uint64_t GetSize() const { return size_; }

  // The whole content, for those who need it in memory. Throws
  // HostException(InternalError) when it cannot be read.
  std::string ReadAll() const;

  // "/proc/self/fd/N": a name under which libraries that open files by name
  // reach this one while it is open.
  std::string GetProcessPath() const;

private:
  explicit TemporaryFile(int fd) : fd_(fd) {}

  int fd_;
  uint64_t size_ = 0;
};
}  // namespace VelkarnHost
