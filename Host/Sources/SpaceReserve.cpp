#include "Host/Sources/SpaceReserve.h"

#include "Host/Logging/HostLog.h"
#include "Host/Sources/FileStorage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace VelkarnHost
{
SpaceReserve::SpaceReserve(const std::string& path, uint64_t size)
    : path_(path), folder_(std::filesystem::path(path).parent_path().string()), size_(size)
{
  if (folder_.empty())
  {
    folder_ = ".";
  }
  std::lock_guard<std::mutex> lock(mutex_);
  struct stat status
  {
  };
  // Counted in blocks: a sparse copy of the file (a backup restored, say)
  // would give nothing back when removed.
  if (::stat(path_.c_str(), &status) == 0 && static_cast<uint64_t>(status.st_blocks) * 512 >= size_)
  {
    present_ = true;
  }
  else
  {
    // A shorter file (an interrupted creation) is made again from nothing.
    ::unlink(path_.c_str());
    Create();
    if (!present_)
    {
      LogWarning(
          "Cannot reserve space for the index in the storage folder: uploads are refused until "
          "deletions free enough space");
    }
  }
}

void SpaceReserve::Create()
{
  // A disk without the room would fill up to its last byte for nothing.
  uint64_t available = 0;
  if (GetAvailableSpace(folder_, available) && available < size_)
  {
    return;
  }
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
  LogWarning("The storage is nearly full: the index uses the space kept in reserve for deletions");
  return true;
}

bool SpaceReserve::Restore()
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (!present_)
  {
    Create();
    if (present_)
    {
      LogInfo("The space kept in reserve for the index is made again");
    }
  }
  return present_;
}

bool SpaceReserve::IsRoomBelow(uint64_t bytes) const
{
  uint64_t available = 0;
  return GetAvailableSpace(folder_, available) && available < bytes;
}
}  // namespace VelkarnHost
