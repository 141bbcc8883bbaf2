/*
 * Makes throwaway PEM certificates by running openssl, keeps one set per host name for the whole
 * process, and asks the kernel for a free loopback port. The steps run in a fixed order because
 * each needs files from the one before: a self-signed authority, then the server key and signing
 * request, then an extension file, then the authority signs the request. Every openssl failure
 * becomes std::runtime_error, so no half-made set is ever returned.
 */
#include "Tests/Harness/TestCertificates.h"

#include "Tests/Harness/TemporaryDirectory.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

namespace TestHarness
{
namespace
{
void Run(const std::string& command)
{
  // Output is discarded, so a failure reports only the command. Any non-zero status from
  // std::system throws, including a shell that could not run.
  if (std::system((command + " > /dev/null 2>&1").c_str()) != 0)
  {
    throw std::runtime_error("command failed: " + command);
  }
}
}  // namespace

TestCertificates MakeTestCertificates(const std::string& folder, const std::string& hostName)
{
  TestCertificates certificates;
  certificates.caCertificate = folder + "/ca.pem";
  certificates.caKey = folder + "/ca-key.pem";
  certificates.serverCertificate = folder + "/server.pem";
  certificates.serverKey = folder + "/server-key.pem";
  const std::string request = folder + "/server.csr";
  const std::string extensions = folder + "/server.ext";

  Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Velkarn Test CA' -keyout '" +
      certificates.caKey + "' -out '" + certificates.caCertificate + "'");
  Run("openssl req -newkey rsa:2048 -nodes -subj '/CN=" + hostName + "' -keyout '" + certificates.serverKey +
      "' -out '" + request + "'");
  WriteFileContent(extensions, "basicConstraints=CA:FALSE\nsubjectAltName=DNS:" + hostName +
                                   ",IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
  // -CAcreateserial writes a serial file beside the authority's certificate in the same folder.
  Run("openssl x509 -req -days 2 -in '" + request + "' -CA '" + certificates.caCertificate + "' -CAkey '" +
      certificates.caKey + "' -CAcreateserial -extfile '" + extensions + "' -out '" +
      certificates.serverCertificate + "'");
  return certificates;
}

unsigned short FindFreePort()
{
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0)
  {
    throw std::runtime_error("cannot create a socket");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose, and getsockname reads the choice back. Once the socket is
  // closed, another process may take the port before the caller binds it.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
  {
    ::close(fd);
    throw std::runtime_error("cannot find a free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}
const TestCertificates& GetSharedTestCertificates(const std::string& hostName)
{
  // These function-local statics are built on the first call, and the language makes that
  // thread-safe. The folder lives until process exit, so the files stay for every later caller.
  static std::mutex mutex;
  static TemporaryDirectory folder;
  static std::map<std::string, TestCertificates> certificates;

  std::lock_guard<std::mutex> lock(mutex);
  auto found = certificates.find(hostName);
  if (found == certificates.end())
  {
    // Subfolders are named by the number of sets so far: the first host name gets "0", the second
    // "1". The map only grows, so no two host names share a folder. If MakeTestCertificates
    // throws, nothing is inserted, and the next call reuses the same name.
    const std::string subfolder = folder.Child(std::to_string(certificates.size()));
    std::filesystem::create_directories(subfolder);
    // std::map keeps references valid across later insertions, so the reference returned below
    // stays usable after other host names are added.
    found = certificates.emplace(hostName, MakeTestCertificates(subfolder, hostName)).first;
  }
  return found->second;
}
}  // namespace TestHarness
