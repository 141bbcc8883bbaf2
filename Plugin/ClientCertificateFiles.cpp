/*
 * Writes a certificate and its key, each passed through NormalizePem, to two new temporary files
 * whose paths the object keeps, and deletes both files when it is destroyed. WritePrivateFile
 * removes its own file when a write or close fails. The constructor removes the certificate file
 * when the key cannot be written, so a raised error leaves neither file behind.
 */
#include "Plugin/ClientCertificateFiles.h"

#include "Plugin/PemCredentials.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <boost/filesystem.hpp>

#include <unistd.h>
#include <cstdlib>

namespace
{
// A new file (mode 0600, as mkstemp makes it) holding "content"; its path.
std::string WritePrivateFile(const std::string& content)
{
  std::string path = (boost::filesystem::temp_directory_path() / "zenbar-cloud-tls-XXXXXX").string();
  // mkstemp replaces the trailing X's of "path" in place, so "path" then names the file it
  // created.
  const int fd = mkstemp(&path[0]);
  if (fd < 0)
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_CannotWriteFile);
  }

  size_t written = 0;
  while (written < content.size())
  {
    // write may store fewer bytes than asked, so the loop goes on from the offset reached; a count
    // of zero or less ends it as a failure.
    const ssize_t count = write(fd, content.data() + written, content.size() - written);
    if (count <= 0)
    {
      close(fd);
      unlink(path.c_str());
      throw Velkarn::VelkarnException(Velkarn::ErrorCode_CannotWriteFile);
    }
    written += static_cast<size_t>(count);
  }

  if (close(fd) != 0)
  {
    unlink(path.c_str());
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_CannotWriteFile);
  }
  return path;
}
}  // namespace

ClientCertificateFiles::ClientCertificateFiles(const std::string& certificatePem, const std::string& keyPem)
{
  certificatePath_ = WritePrivateFile(NormalizePem(certificatePem));
  try
  {
    keyPath_ = WritePrivateFile(NormalizePem(keyPem));
  }
  catch (...)
  {
    unlink(certificatePath_.c_str());
    throw;
  }
}

ClientCertificateFiles::~ClientCertificateFiles()
{
  unlink(certificatePath_.c_str());
  unlink(keyPath_.c_str());
}
