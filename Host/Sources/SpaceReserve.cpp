#include "Host/Sources/SpaceReserve.h"

#include "Host/Logging/HostLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace VelkarnHost
{
SpaceReserve::SpaceReserve(const std::string& path, uint64_t size) : path_(path), size_(size)
{
  std::lock_guard<std::mutex> lock(mutex_);
  struct stat status
  {
  };
  if (::stat(path_.c_str(), &status) == 0 && static_cast<uint64_t>(status.st_size) >= size_)
  {
    present_ = true;
  }
  else
  {
    Create();
    if (!present_)
    {
      LogWarning(
          "Cannot reserve space for the index in the storage folder: a full disk will refuse deletions");
    }
  }
}

void SpaceReserve::Create()
{
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0)
  {
    return;
  }
  // Blocks really allocated (not a sparse file), so that removing the file
  // gives them back.
  const int status = ::posix_fallocate(fd, 0, static_cast<off_t>(size_));
  const bool synced = status == 0 && ::fsync(fd) == 0;
  ::close(fd);
  if (synced)
  {
    present_ = true;
  }
  else
  {
    ::unlink(path_.c_str());
  }
}

bool SpaceReserve::Release()
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (!present_)
  {
    return false;
  }
  present_ = false;
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
  {
    LogWarning(std::string("Cannot release the space reserved for the index: ") + std::strerror(errno));
    return false;
  }
  LogWarning("The storage is full: the index uses the space kept in reserve; delete instances to free some");
  return true;
}

void SpaceReserve::Restore()
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (!present_)
  {
    Create();
  }
}
}  // namespace VelkarnHost
