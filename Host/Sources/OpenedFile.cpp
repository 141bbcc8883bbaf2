/*
 * Opens a stored file read-only and keeps its descriptor with the size that fstat reported at
 * opening. ReadAt does positioned reads that retry when a signal interrupts them, and ReadAll
 * calls ReadAt in a loop until that size is filled.
 */
#include "Host/Sources/OpenedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace VelkarnHost
{
std::unique_ptr<OpenedFile> OpenedFile::Open(const std::string& path)
{
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0)
  {
    return nullptr;
  }
  struct stat status;
  // If fstat fails, or the path names something other than a regular file, the descriptor is
  // closed here so that a refused path does not keep it open.
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
  {
    ::close(descriptor);
    return nullptr;
  }
  return std::unique_ptr<OpenedFile>(new OpenedFile(descriptor, static_cast<uint64_t>(status.st_size)));
}

OpenedFile::~OpenedFile()
{
  ::close(descriptor_);
}

ssize_t OpenedFile::ReadAt(void* target, size_t size, uint64_t offset) const
{
  for (;;)
  {
    const ssize_t count = ::pread(descriptor_, target, size, static_cast<off_t>(offset));
    if (count >= 0 || errno != EINTR)
    {
      return count;
    }
  }
}

bool OpenedFile::ReadAll(std::string& content) const
{
  content.resize(static_cast<size_t>(size_));
  uint64_t done = 0;
  while (done < size_)
  {
    const ssize_t count =
        ReadAt(&content[static_cast<size_t>(done)], static_cast<size_t>(size_ - done), done);
    // A count of 0 means the file ended before the size taken at opening, so the partial content
    // is dropped and the call reports failure.
    if (count <= 0)
    {
      content.clear();
      return false;
    }
    done += static_cast<uint64_t>(count);
  }
  return true;
}
}  // namespace VelkarnHost
