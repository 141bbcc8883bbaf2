/*
 * Creates a file that has no name in the given folder, falling back to a named file that is
 * removed at once. Append writes at the offset held in size_, and ReadAll reads that many bytes
 * back. Both use positional I/O, so the file's own position is never used.
 */
#include "Host/Sources/TemporaryFile.h"

#include "Host/Sources/HostException.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace VelkarnHost
{
std::unique_ptr<TemporaryFile> TemporaryFile::Create(const std::string& directory, int& error)
{
  int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Other errors, such as a full disk or a folder without rights, skip the fallback and are
  // returned.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR))
  {
    // File systems without unnamed files: a named one, unnamed at once.
    std::string path = directory + "/.body-XXXXXX";
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0)
    {
      ::unlink(path.c_str());
    }
  }
  if (fd < 0)
  {
    error = errno;
    return nullptr;
  }
  return std::unique_ptr<TemporaryFile>(new TemporaryFile(fd));
}

TemporaryFile::~TemporaryFile()
{
  ::close(fd_);
}

bool TemporaryFile::Append(const void* data, size_t size)
{
  const char* bytes = static_cast<const char*>(data);
  size_t written = 0;
  while (written < size)
  {
    // Short writes loop until every byte is written; size_ grows only after the whole append, so a
    // failed one leaves it unchanged.
    const ssize_t count = ::pwrite(fd_, bytes + written, size - written, static_cast<off_t>(size_ + written));
    if (count < 0)
    {
      if (errno == EINTR)
      {
        continue;
      }
      return false;
    }
    written += static_cast<size_t>(count);
  }
  size_ += size;
  return true;
}

std::string TemporaryFile::ReadAll() const
{
  std::string content(static_cast<size_t>(size_), '\0');
  size_t read = 0;
  while (read < content.size())
  {
    const ssize_t count = ::pread(fd_, &content[read], content.size() - read, static_cast<off_t>(read));
    if (count < 0 && errno == EINTR)
    {
      continue;
    }
    // A count of 0 means the file ended before size_ bytes.
    if (count <= 0)
    {
      throw HostException(VelkarnPluginErrorCode_InternalError,
                          std::string("cannot read a temporary file: ") +
                              (count < 0 ? std::strerror(errno) : "it is shorter than written"));
    }
    read += static_cast<size_t>(count);
  }
  return content;
}

std::string TemporaryFile::GetProcessPath() const
{
  return "/proc/self/fd/" + std::to_string(fd_);
}
}  // namespace VelkarnHost
