/*
 * Keeps files in a root folder, each named by a random lowercase UUID and placed two folder levels
 * down by its first four characters. Every write goes through WriteWith: the content goes to
 * name.tmp, is synced, closed and renamed, so a stored name appears only once its content is
 * complete, and temporaries left by an interrupted write are removed when the storage is
 * constructed. Write takes the content from memory, WriteCopy from a range of another descriptor.
 * Failures are logged with the whole path and thrown naming only the file, with full disk or quota
 * told apart from other errors.
 */
#include "Host/Sources/FileStorage.h"

#include "Host/Logging/HostLog.h"
#include "Host/Sources/HostException.h"

#include <uuid/uuid.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace VelkarnHost
{
namespace
{
// 36 characters of UUID text plus the terminating NUL make the 37.
std::string NewName()
{
  uuid_t uuid;
  uuid_generate_random(uuid);
  char text[37];
  uuid_unparse_lower(uuid, text);
  return text;
}

// Copies go through a buffer of this size.
constexpr size_t kCopyStep = 1 << 20;

// Loops over partial writes and retries on EINTR; any other failure returns false with errno as
// write left it.
bool WriteAll(int fd, std::string_view content)
{
  size_t written = 0;
  while (written < content.size())
  {
    const ssize_t count = ::write(fd, content.data() + written, content.size() - written);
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
  return true;
}

// Error answers go to any client: they name the file relative to the storage
// folder; the log, for the administrator, has the whole path.
[[noreturn]] void FailToWrite(const std::string& path, const std::string& name, int error)
{
  LogError("Cannot write " + path + ": " + std::strerror(error));
  throw HostException(error == ENOSPC || error == EDQUOT ? VelkarnPluginErrorCode_FullStorage
                                                         : VelkarnPluginErrorCode_CannotWriteFile,
                      "stored file " + name + ": " + std::strerror(error));
}

// Temporary files are renamed once written; one left over is from a write
// that a crash or a power cut interrupted.
void RemoveOrphanTemporaryFiles(const std::string& root)
{
  // Depth 2 is a file inside root/ab/cd/; recursion is disabled from there, so nothing deeper is
  // walked, and the walk ends at the first error.
  size_t removed = 0;
  std::error_code error;
  for (auto entry = std::filesystem::recursive_directory_iterator(root, error);
       !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error))
  {
    if (entry.depth() == 2 && entry->path().extension() == ".tmp" && entry->is_regular_file(error) &&
        std::filesystem::remove(entry->path(), error))
    {
      removed++;
    }
    if (entry.depth() >= 2)
    {
      entry.disable_recursion_pending();
    }
  }
  if (removed > 0)
  {
    LogWarning("Removed " + std::to_string(removed) +
               " temporary file(s) of interrupted uploads from the storage");
  }
}
}  // namespace

FileStorage::FileStorage(const std::string& root) : root_(root)
{
  std::error_code error;
  std::filesystem::create_directories(root_, error);
  if (!std::filesystem::is_directory(root_))
  {
    throw HostException(VelkarnPluginErrorCode_DirectoryExpected, "storage folder " + root_);
  }
  RemoveOrphanTemporaryFiles(root_);
}

bool FileStorage::CanWrite() const
{
  // O_TMPFILE makes an unnamed file in the root, so the probe leaves nothing behind.
  int fd = ::open(root_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR))
  {
    // File systems without unnamed files: a named one, removed at once.
    std::string probe = root_ + "/.write-probe-XXXXXX";
    fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd >= 0)
    {
      ::unlink(probe.c_str());
    }
  }
  if (fd < 0)
  {
    return false;
  }
  // Writes one byte, the NUL of "", to check that data is accepted and not only creation; a
  // failing close also counts as not writable.
  const bool written = ::write(fd, "", 1) == 1;
  return ::close(fd) == 0 && written;
}

bool FileStorage::GetAvailableSpace(uint64_t& bytes) const
{
  return VelkarnHost::GetAvailableSpace(root_, bytes);
}

bool GetAvailableSpace(const std::string& folder, uint64_t& bytes)
{
  struct statvfs status
  {
  };
  if (::statvfs(folder.c_str(), &status) != 0)
  {
    return false;
  }
  // Blocks free to unprivileged users times the fragment size: 1000 blocks of 4096 bytes give
  // 4096000.
  bytes = static_cast<uint64_t>(status.f_bavail) * status.f_frsize;
  return true;
}

std::string FileStorage::GetPath(const std::string& name) const
{
  // Name "3f2a9c..." goes to root/3f/2a/3f2a9c....
  return root_ + "/" + name.substr(0, 2) + "/" + name.substr(2, 2) + "/" + name;
}

std::string FileStorage::Write(std::string_view content)
{
  return WriteWith([&](int fd) { return WriteAll(fd, content); });
}

std::string FileStorage::WriteCopy(int source, uint64_t offset, uint64_t size)
{
  return WriteWith(
      [&](int fd)
      {
        std::vector<char> buffer(kCopyStep);
        for (uint64_t copied = 0; copied < size;)
        {
          // At most one buffer per round: a 2.5 MiB copy goes as 1 MiB, 1 MiB and 0.5 MiB.
          const size_t step = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - copied));
          // pread reads at an absolute offset, so the source descriptor's position is neither used
          // nor moved.
          const ssize_t count = ::pread(source, buffer.data(), step, static_cast<off_t>(offset + copied));
          if (count < 0 && errno == EINTR)
          {
            continue;
          }
          if (count <= 0)
          {
            if (count == 0)
            {
              errno = EIO;  // the source is shorter than announced
            }
            return false;
          }
          if (!WriteAll(fd, std::string_view(buffer.data(), static_cast<size_t>(count))))
          {
            return false;
          }
          copied += static_cast<uint64_t>(count);
        }
        return true;
      });
}

std::string FileStorage::WriteWith(const std::function<bool(int fd)>& writeContent)
{
  const std::string name = NewName();
  const std::string path = GetPath(name);
  const std::string temporary = path + ".tmp";

  // The folder's own failure is the reason (the open below would only say
  // that the folder does not exist).
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  if (error)
  {
    FailToWrite(path, name, error.value());
  }

  // O_EXCL never opens a temporary that already exists.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (fd < 0)
  {
    FailToWrite(path, name, errno);
  }
  int failure = 0;
  // fsync before the rename, so the content is on disk before the final name appears.
  if (!writeContent(fd) || ::fsync(fd) != 0)
  {
    failure = errno;
  }
  // The first failure's errno is kept; a close error only counts when nothing failed before it.
  if (::close(fd) != 0 && failure == 0)
  {
    failure = errno;
  }
  if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
  {
    failure = errno;
  }
  // The temporary is removed on every failure, so only a crash leaves a .tmp behind.
  if (failure != 0)
  {
    ::unlink(temporary.c_str());
    FailToWrite(path, name, failure);
  }
  return name;
}

std::unique_ptr<OpenedFile> FileStorage::Open(const std::string& name) const
{
  return OpenedFile::Open(GetPath(name));
}

void FileStorage::Remove(const std::string& name)
{
  // A file already gone is not an error; other failures are only logged, never thrown.
  if (::unlink(GetPath(name).c_str()) != 0 && errno != ENOENT)
  {
    LogWarning("Cannot remove the stored file " + GetPath(name) + ": " + std::strerror(errno));
  }
}
}  // namespace VelkarnHost
