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
    const int error = Create();
    if (IsLackOfRoom(error))
    {
      LogWarning(
          "Cannot reserve space for the index in the storage folder: the disk is full; uploads are refused "
          "until deletions free enough space");
    }
    else if (error != 0)
    {
      WarnOfFailure(error);
    }
  }
}

bool SpaceReserve::IsLackOfRoom(int error)
{
  return error == ENOSPC || error == EDQUOT;
}

void SpaceReserve::WarnOfFailure(int error)
{
  if (!warnedOfFailure_)
  {
    warnedOfFailure_ = true;
    LogWarning("Cannot reserve space for the index in the storage folder (" + path_ +
               "): " + std::strerror(error) + "; a full disk may refuse deletions");
  }
}

int SpaceReserve::Create()
{
  // A disk without the room would fill up to its last byte for nothing.
  uint64_t available = 0;
  if (GetAvailableSpace(folder_, available) && available < size_)
  {
    return ENOSPC;
  }
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0)
  {
    return errno;
  }
  // Blocks really allocated (not a sparse file), so that removing the file
  // gives them back.
  int error = ::posix_fallocate(fd, 0, static_cast<off_t>(size_));
  if (error == 0 && ::fsync(fd) != 0)
  {
    error = errno;
  }
  ::close(fd);
  if (error != 0)
  {
    ::unlink(path_.c_str());
    return error;
  }
  present_ = true;
  return 0;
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
  if (present_)
  {
    return true;
  }
  const int error = Create();
  if (error == 0)
  {
    LogInfo("The space kept in reserve for the index is made again");
    return true;
  }
  if (IsLackOfRoom(error))
  {
    return false;
  }
  // Holding uploads back would not bring the reserve back.
  WarnOfFailure(error);
  return true;
}

bool SpaceReserve::IsRoomBelow(uint64_t bytes) const
{
  uint64_t available = 0;
  return GetAvailableSpace(folder_, available) && available < bytes;
}
}  // namespace VelkarnHost
