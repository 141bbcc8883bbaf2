#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace VelkarnHost
{
// A configuration that cannot be used; what() is one line naming the option.
class ConfigurationError : public std::runtime_error
{
public:
  explicit ConfigurationError(const std::string& message) : std::runtime_error(message) {}
};

// What a registered user may do: an administrator anything, a viewer only
// read (GET and HEAD).
enum UserRole
{
  UserRole_Administrator,
  UserRole_Viewer
};

struct RegisteredUser
{
  std::string password;
  UserRole role = UserRole_Administrator;
};

// The host's configuration file, read and checked once at start-up. Relative
// paths are resolved against the folder of the configuration file.
struct HostConfiguration
{
  std::string rawText;  // the file as written, handed unchanged to plug-ins
  std::string name = "Velkarn";
  std::string httpBindAddress = "127.0.0.1";  // beyond loopback only with authentication and a user
  uint16_t httpPort = 8042;
  bool sslEnabled = false;
  std::string sslCertificate;
  std::string sslPrivateKey;
  bool authenticationEnabled = false;
  std::map<std::string, RegisteredUser> registeredUsers;  // by name
  std::string storageDirectory;
  uint64_t storageMinimumFreeSpace = 64 * 1024 * 1024;  // bytes; below it uploads get 507, /health 503
  std::vector<std::string> plugins;
  std::string httpsCaCertificates;
  uint32_t httpTimeout = 60;
  std::map<std::string, std::string> httpConnectTo;
  std::string httpProxy;  // "http://[user:password@]host:port", or empty; never logged with its credentials
  std::vector<std::string> httpAllowedHosts;  // with authentication off, Host values served besides loopback
  uint64_t httpMaximumBodySize = static_cast<uint64_t>(1) << 31;     // decoded bytes
  uint64_t httpMaximumAnswerSize = static_cast<uint64_t>(64) << 20;  // body of an outgoing request's answer
  uint32_t stowMaximumParts = 10000;                                 // parts of one STOW-RS request
  uint32_t httpMaximumConnectionsPerAddress = 128;                   // 0: no limit (behind a reverse proxy)
  bool dicomWebEnabled = false;
  std::string dicomWebRoot = "/dicom-web/";
  std::string logFile;  // empty: standard error

  // Keys of the file that are not options of the host, each with what it
  // may be a misspelling of; to be logged once the log is set up. Plug-ins
  // read the same file, so an unknown key is not an error.
  std::vector<std::string> warnings;

  // Every option of the host, in the order of the documentation.
  static const std::vector<std::string>& GetKnownOptions();

  // Throws ConfigurationError; a file that is not JSON gets the line, the
  // column and the reason.
  static HostConfiguration LoadFile(const std::string& path);
  static HostConfiguration Parse(const std::string& text, const std::string& baseFolder);
};
}  // namespace VelkarnHost
