#pragma once

#include <boost/noncopyable.hpp>

#include <string>

// The host's outgoing HTTP service reads a client certificate and its key
// from files, while the record keeps them as PEM texts: this writes both to
// new files of the temporary folder, readable by this user only, and removes
// them on destruction. Used by one thread.
class ClientCertificateFiles : public boost::noncopyable
{
public:
  // Raises ErrorCode_CannotWriteFile when a file cannot be written (nothing
  // is left behind).
  ClientCertificateFiles(const std::string& certificatePem, const std::string& keyPem);
  ~ClientCertificateFiles();

  const std::string& GetCertificatePath() const { return certificatePath_; }
  const std::string& GetKeyPath() const { return keyPath_; }

private:
  std::string certificatePath_;
  std::string keyPath_;
};
