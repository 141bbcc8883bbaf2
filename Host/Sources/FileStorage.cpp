#include "Host/Sources/FileStorage.h"

#include "Host/Logging/HostLog.h"
#include "Host/Sources/HostException.h"

#include <uuid/uuid.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace VelkarnHost
{
namespace
{
std::string NewName()
{
  uuid_t uuid;
  uuid_generate_random(uuid);
  char text[37];
  uuid_unparse_lower(uuid, text);
  return text;
}

bool WriteAll(int fd, const std::string& content)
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
}  // namespace

FileStorage::FileStorage(const std::string& root) : root_(root)
{
  std::error_code error;
  std::filesystem::create_directories(root_, error);
  if (!std::filesystem::is_directory(root_))
  {
    throw HostException(VelkarnPluginErrorCode_DirectoryExpected, "storage folder " + root_);
  }
}

std::string FileStorage::GetPath(const std::string& name) const
{
  return root_ + "/" + name.substr(0, 2) + "/" + name.substr(2, 2) + "/" + name;
}

std::string FileStorage::Write(const std::string& content)
{
  const std::string name = NewName();
  const std::string path = GetPath(name);
  const std::string temporary = path + ".tmp";

  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);

  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (fd < 0)
  {
    throw HostException(VelkarnPluginErrorCode_CannotWriteFile, temporary + ": " + std::strerror(errno));
  }
  const bool ok = WriteAll(fd, content) && ::fsync(fd) == 0;
  const int savedErrno = errno;
  const bool closed = ::close(fd) == 0;
  if (!ok || !closed || ::rename(temporary.c_str(), path.c_str()) != 0)
  {
    const std::string reason = std::strerror(ok ? errno : savedErrno);
    ::unlink(temporary.c_str());
    throw HostException(VelkarnPluginErrorCode_CannotWriteFile, path + ": " + reason);
  }
  return name;
}

bool FileStorage::Read(const std::string& name, std::string& content) const
{
  std::ifstream file(GetPath(name), std::ios::binary);
  if (!file)
  {
    return false;
  }
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  if (size < 0)
  {
    return false;
  }
  file.seekg(0, std::ios::beg);
  content.resize(static_cast<size_t>(size));
  return size == 0 || static_cast<bool>(file.read(&content[0], size));
}

void FileStorage::Remove(const std::string& name)
{
  if (::unlink(GetPath(name).c_str()) != 0 && errno != ENOENT)
  {
    LogWarning("Cannot remove the stored file " + GetPath(name) + ": " + std::strerror(errno));
  }
}
}  // namespace VelkarnHost
