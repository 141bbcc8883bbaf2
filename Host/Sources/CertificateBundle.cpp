#include "Host/Sources/CertificateBundle.h"

#include "Host/Sources/HostConfiguration.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

namespace VelkarnHost
{
size_t CheckCertificateBundle(const std::string& option, const std::string& path)
{
  std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(path.c_str(), "r"), &BIO_free);
  if (!file)
  {
    ERR_clear_error();
    throw ConfigurationError("Bad configuration option \"" + option + "\": cannot read " + path);
  }

  size_t count = 0;
  for (;;)
  {
    X509* certificate = PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr);
    if (certificate == nullptr)
    {
      break;
    }
    X509_free(certificate);
    count++;
  }

  // The loop ends at the end of the file (PEM_R_NO_START_LINE) or at a block
  // that does not parse, which must not pass for the end.
  const unsigned long error = ERR_peek_last_error();
  const bool reachedTheEnd =
      error == 0 || (ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE);
  ERR_clear_error();
  if (!reachedTheEnd)
  {
    throw ConfigurationError("Bad configuration option \"" + option + "\": " + path +
                             " holds a certificate that cannot be read (" + std::to_string(count) +
                             " read before it)");
  }
  if (count == 0)
  {
    throw ConfigurationError("Bad configuration option \"" + option + "\": " + path +
                             " holds no PEM certificate");
  }
  return count;
}
}  // namespace VelkarnHost
