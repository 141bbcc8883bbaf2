#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace VelkarnHost
{
class TemporaryFile;

// A temporary file's content mapped read-only, so that a large request body
// kept on disk can be read in place, its pieces as views rather than copies.
// The pages read stay resident, and count as the process's memory, until they
// are released: a reader going through a large file releases what it is done
// with. The file must not change while mapped, and must outlive the mapping
// (its descriptor is used for copies). Unmaps when destroyed. Thread-safe
// (read-only).
class MappedFile
{
public:
  // Null, with the system's reason in "error" (an errno value), when the
  // file cannot be mapped.
  static std::unique_ptr<MappedFile> Map(const TemporaryFile& file, int& error);

  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::string_view GetContent() const { return std::string_view(data_, size_); }
  int GetDescriptor() const { return descriptor_; }

  // Where "range", a view of the content, starts in the file.
  uint64_t GetOffset(std::string_view range) const { return static_cast<uint64_t>(range.data() - data_); }

  // Gives back the memory of the pages that hold "range", a view of the
  // content, and of the few MiB before it. The content is unchanged: a page
  // read again comes back from the file (or the system's cache).
  void Release(std::string_view range) const;

private:
  MappedFile(const char* data, size_t size, int descriptor)
      : data_(data), size_(size), descriptor_(descriptor)
  {
  }

  const char* const data_;  // null for an empty file
  const size_t size_;
  const int descriptor_;
};
}  // namespace VelkarnHost
