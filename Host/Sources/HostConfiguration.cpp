/*
 * Turns the host's JSON configuration text into a HostConfiguration. LoadFile reads the file and
 * hands Parse its folder, against which every relative path option is resolved. Parse first checks
 * the keys against GetKnownOptions, then reads each option through small readers that return a
 * default when the key is absent and throw ConfigurationError through Refuse when it has the wrong
 * type or range. Rules that join options (TLS needs a certificate and a key, authentication needs
 * users, a non-loopback bind address needs both) are checked as the options are read, so a
 * returned configuration has passed every check.
 */
#include "Host/Sources/HostConfiguration.h"

#include "Host/Sources/ClosestWord.h"

#include <json/json.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

namespace VelkarnHost
{
namespace
{
// [[noreturn]] lets the readers call it where a value would otherwise have to be returned.
[[noreturn]] void Refuse(const std::string& option, const std::string& expected)
{
  throw ConfigurationError("Bad configuration option \"" + option + "\": " + expected);
}

// An empty path stays empty so "not set" survives, and an absolute path is kept as is; with base
// "/etc/velkarn", "../certs/a.pem" becomes "/etc/certs/a.pem".
std::string ResolvePath(const std::string& path, const std::string& baseFolder)
{
  if (path.empty() || path[0] == '/' || baseFolder.empty())
  {
    return path;
  }
  return (std::filesystem::path(baseFolder) / path).lexically_normal().string();
}

// The default is returned as given, without the allowEmpty check, which applies only to a value
// found in the file.
std::string ReadString(const Json::Value& root, const char* option, const std::string& defaultValue,
                       bool allowEmpty = true)
{
  if (!root.isMember(option))
  {
    return defaultValue;
  }
  if (!root[option].isString() || (!allowEmpty && root[option].asString().empty()))
  {
    Refuse(option, allowEmpty ? "expected a string" : "expected a non-empty string");
  }
  return root[option].asString();
}

// Only JSON true or false is taken; 1 or "true" is refused.
bool ReadBoolean(const Json::Value& root, const char* option, bool defaultValue)
{
  if (!root.isMember(option))
  {
    return defaultValue;
  }
  if (!root[option].isBool())
  {
    Refuse(option, "expected true or false");
  }
  return root[option].asBool();
}

// Both bounds are inclusive: for HttpPort (0 to 65535), 65535 is taken and 65536 refused.
int64_t ReadInteger(const Json::Value& root, const char* option, int64_t defaultValue, int64_t minimum,
                    int64_t maximum)
{
  if (!root.isMember(option))
  {
    return defaultValue;
  }
  const Json::Value& value = root[option];
  if (!value.isIntegral() || value.asLargestInt() < minimum || value.asLargestInt() > maximum)
  {
    Refuse(option, "expected an integer from " + std::to_string(minimum) + " to " + std::to_string(maximum));
  }
  return value.asLargestInt();
}

// An absent option gives an empty map; one non-string member refuses the whole option.
std::map<std::string, std::string> ReadMapOfStrings(const Json::Value& root, const char* option)
{
  std::map<std::string, std::string> result;
  if (!root.isMember(option))
  {
    return result;
  }
  const Json::Value& value = root[option];
  if (!value.isObject())
  {
    Refuse(option, "expected an object of strings");
  }
  for (const std::string& key : value.getMemberNames())
  {
    if (!value[key].isString())
    {
      Refuse(option, "expected an object of strings");
    }
    result[key] = value[key].asString();
  }
  return result;
}

// "RegisteredUsers": {"name": "password"} (an administrator) or {"name":
// {"Password": "...", "Role": "administrator" or "viewer"}}. The messages
// name the user, never a password.
std::map<std::string, RegisteredUser> ReadRegisteredUsers(const Json::Value& root)
{
  // One name for every message of this reader.
  static const char* const option = "RegisteredUsers";
  std::map<std::string, RegisteredUser> users;
  if (!root.isMember(option))
  {
    return users;
  }
  const Json::Value& value = root[option];
  if (!value.isObject())
  {
    Refuse(option, "expected an object of users");
  }
  for (const std::string& name : value.getMemberNames())
  {
    const Json::Value& item = value[name];
    // Prefixed to each message so the administrator can find the entry; passwords never go into
    // it.
    const std::string which = "user \"" + name + "\": ";
    RegisteredUser user;
    if (item.isString())
    {
      // The plain-string form sets only the password; the role stays as RegisteredUser's default.
      user.password = item.asString();
    }
    else if (item.isObject())
    {
      // A misspelt member such as "role" is refused instead of being ignored, which would silently
      // fall back to the administrator role below.
      for (const std::string& key : item.getMemberNames())
      {
        if (key != "Password" && key != "Role")
        {
          Refuse(option, which + "unknown member \"" + key + "\" (expected \"Password\" and \"Role\")");
        }
      }
      // A missing "Password" reads as a null value, so it is refused like one that is not a
      // string.
      if (!item["Password"].isString())
      {
        Refuse(option, which + "expected a string \"Password\"");
      }
      user.password = item["Password"].asString();
      // An object without "Role" gives an administrator, as the plain-string form does.
      const Json::Value& role = item.get("Role", "administrator");
      if (role.isString() && role.asString() == "administrator")
      {
        user.role = UserRole_Administrator;
      }
      else if (role.isString() && role.asString() == "viewer")
      {
        user.role = UserRole_Viewer;
      }
      else
      {
        Refuse(option, which + "expected \"Role\" to be \"administrator\" or \"viewer\"");
      }
    }
    else
    {
      Refuse(option, which + "expected a password or {\"Password\": ..., \"Role\": ...}");
    }
    users[name] = user;
  }
  return users;
}

// Checks the text after the last colon, so "[::1]:8042" passes; "pacs:104" passes, while ":104",
// "pacs:" and "pacs" do not.
bool IsHostAndPort(const std::string& text)
{
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
  {
    return false;
  }
  for (size_t i = colon + 1; i < text.size(); i++)
  {
    if (text[i] < '0' || text[i] > '9')
    {
      return false;
    }
  }
  return true;
}

// Only the machine itself can reach a server bound to one of these; any other
// address (0.0.0.0, a network interface, a host name) lets the network in.
bool IsLoopbackAddress(const std::string& address)
{
  // The name is matched as written, never resolved.
  if (address == "localhost")
  {
    return true;
  }
  in_addr ipv4{};
  if (inet_pton(AF_INET, address.c_str(), &ipv4) == 1)
  {
    return (ntohl(ipv4.s_addr) >> 24) == 127;
  }
  in6_addr ipv6{};
  return inet_pton(AF_INET6, address.c_str(), &ipv6) == 1 && IN6_IS_ADDR_LOOPBACK(&ipv6);
}

// jsoncpp's report ("* Line 3, Column 5\n  Missing ',' or '}' in object
// declaration\n...") made one line: "line 3, column 5: Missing ...".
std::string DescribeJsonError(const std::string& errors)
{
  // Only the first two lines are used; any further errors are dropped.
  std::istringstream lines(errors);
  std::string position;
  std::string reason;
  std::getline(lines, position);
  std::getline(lines, reason);
  // Removes the leading "* " of jsoncpp's position line and trailing carriage returns.
  const auto trim = [](std::string& text)
  {
    const size_t first = text.find_first_not_of(" *\t");
    const size_t last = text.find_last_not_of(" \t\r");
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  };
  trim(position);
  trim(reason);
  if (!position.empty())
  {
    position[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(position[0])));
    const size_t column = position.find(", Column");
    if (column != std::string::npos)
    {
      position[column + 2] = 'c';
    }
  }
  // Without a reason line the position is the whole message.
  return reason.empty() ? position : position + ": " + reason;
}

// The options that protect the server: a misspelt one would leave it open
// (no authentication, no TLS, listening everywhere) while the administrator
// believes otherwise.
bool IsSecurityOption(const std::string& option)
{
  // A key whose closest known option is one of these stops the host in FindUnknownKeys.
  static const std::vector<std::string> options = {
      "AuthenticationEnabled", "RegisteredUsers", "SslEnabled",       "SslCertificate",
      "SslPrivateKey",         "HttpBindAddress", "HttpAllowedHosts", "HttpsCACertificates",
  };
  return std::find(options.begin(), options.end(), option) != options.end();
}

// Warnings for the keys that are not host options. A key that looks like a
// misspelt security option stops the host instead.
std::vector<std::string> FindUnknownKeys(const Json::Value& root)
{
  std::vector<std::string> warnings;
  const std::vector<std::string>& known = HostConfiguration::GetKnownOptions();
  for (const std::string& key : root.getMemberNames())
  {
    // The comparison is case-sensitive, so "sslenabled" is unknown and goes on to the closest-word
    // check.
    if (std::find(known.begin(), known.end(), key) != known.end())
    {
      continue;
    }
    const std::string closest = FindClosestWord(key, known);
    if (IsSecurityOption(closest))
    {
      // Thrown at the first such key, before any option is read.
      throw ConfigurationError("Unknown configuration option \"" + key + "\": did you mean \"" + closest +
                               "\"? It protects the server, so the host does not start with it misspelt");
    }
    // Only a warning: the whole text stays in rawText, where a plug-in may read keys of its own.
    warnings.push_back("Unknown configuration option \"" + key + "\"" +
                       (closest.empty() ? ": not an option of the host (a plug-in may read it)"
                                        : ": did you mean \"" + closest + "\"?"));
  }
  return warnings;
}
}  // namespace

// FindUnknownKeys compares the top-level keys with this list, so an option that Parse reads but
// that is missing here would be warned about as unknown.
const std::vector<std::string>& HostConfiguration::GetKnownOptions()
{
  static const std::vector<std::string> options = {"Name",
                                                   "HttpBindAddress",
                                                   "HttpPort",
                                                   "SslEnabled",
                                                   "SslCertificate",
                                                   "SslPrivateKey",
                                                   "AuthenticationEnabled",
                                                   "RegisteredUsers",
                                                   "StorageDirectory",
                                                   "StorageMinimumFreeSpace",
                                                   "Plugins",
                                                   "HttpsCACertificates",
                                                   "HttpTimeout",
                                                   "HttpConnectTo",
                                                   "DicomWeb",
                                                   "HttpAllowedHosts",
                                                   "HttpProxy",
                                                   "HttpMaximumBodySize",
                                                   "LogFile",
                                                   "HttpMaximumAnswerSize",
                                                   "StowMaximumParts",
                                                   "HttpMaximumConnectionsPerAddress"};
  return options;
}

// The base folder comes from the absolute path, so "conf/host.json" loaded from /srv resolves
// relative options against /srv/conf and not against the working directory at the time of use.
HostConfiguration HostConfiguration::LoadFile(const std::string& path)
{
  std::ifstream file(path, std::ios::binary);
  if (!file)
  {
    throw ConfigurationError("Cannot read the configuration file " + path);
  }
  std::stringstream content;
  content << file.rdbuf();
  const std::string folder = std::filesystem::absolute(path).parent_path().string();
  return Parse(content.str(), folder);
}

// An empty baseFolder leaves relative paths relative.
HostConfiguration HostConfiguration::Parse(const std::string& text, const std::string& baseFolder)
{
  Json::Value root;
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  // Comments stay allowed (administrators document their files); a trailing
  // comma is refused, since other tools reading the file would refuse it.
  builder["allowTrailingCommas"] = false;
  // Filled by the reader with its report when parsing fails.
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
  {
    throw ConfigurationError("The configuration file is not valid JSON: " + DescribeJsonError(errors));
  }
  if (!root.isObject())
  {
    throw ConfigurationError("The configuration file must hold a JSON object");
  }

  HostConfiguration configuration;
  configuration.rawText = text;
  // Before any option is read, so a misspelt security option stops the host even if other options
  // are also wrong.
  configuration.warnings = FindUnknownKeys(root);
  configuration.name = ReadString(root, "Name", configuration.name);
  // The bind address cannot be empty; its default is HostConfiguration's.
  configuration.httpBindAddress = ReadString(root, "HttpBindAddress", configuration.httpBindAddress, false);
  configuration.httpPort =
      static_cast<uint16_t>(ReadInteger(root, "HttpPort", configuration.httpPort, 0, 65535));

  // TLS is off unless the file turns it on.
  configuration.sslEnabled = ReadBoolean(root, "SslEnabled", false);
  configuration.sslCertificate = ResolvePath(ReadString(root, "SslCertificate", ""), baseFolder);
  configuration.sslPrivateKey = ResolvePath(ReadString(root, "SslPrivateKey", ""), baseFolder);
  // Certificate and key are required together only when TLS is on; they are read, and their paths
  // resolved, either way.
  if (configuration.sslEnabled && configuration.sslCertificate.empty())
  {
    Refuse("SslCertificate", "required when \"SslEnabled\" is true");
  }
  if (configuration.sslEnabled && configuration.sslPrivateKey.empty())
  {
    Refuse("SslPrivateKey", "required when \"SslEnabled\" is true");
  }

  configuration.authenticationEnabled = ReadBoolean(root, "AuthenticationEnabled", false);
  configuration.registeredUsers = ReadRegisteredUsers(root);
  // Authentication with no users would refuse every request but the health check.
  if (configuration.authenticationEnabled && configuration.registeredUsers.empty())
  {
    Refuse("RegisteredUsers", "at least one user is required when \"AuthenticationEnabled\" is true");
  }
  // The REST API can read every instance and make plug-ins send them anywhere:
  // open to the network only behind credentials.
  if (!IsLoopbackAddress(configuration.httpBindAddress) &&
      (!configuration.authenticationEnabled || configuration.registeredUsers.empty()))
  {
    Refuse("HttpBindAddress", "refusing to listen on \"" + configuration.httpBindAddress +
                                  "\", which is not a loopback address, without \"AuthenticationEnabled\" "
                                  "set to true and at least one user in \"RegisteredUsers\"");
  }

  // The default "Storage" is resolved like any other path, next to the configuration file.
  configuration.storageDirectory =
      ResolvePath(ReadString(root, "StorageDirectory", "Storage", false), baseFolder);
  // The upper bound is the int64 maximum, so the value is not negative and keeps its value when
  // cast to uint64_t.
  configuration.storageMinimumFreeSpace = static_cast<uint64_t>(ReadInteger(
      root, "StorageMinimumFreeSpace", static_cast<int64_t>(configuration.storageMinimumFreeSpace), 0,
      std::numeric_limits<int64_t>::max()));

  if (root.isMember("Plugins"))
  {
    const Json::Value& plugins = root["Plugins"];
    if (!plugins.isArray())
    {
      Refuse("Plugins", "expected an array of paths");
    }
    // Each entry must be a non-empty string; the order of the file is kept.
    for (const Json::Value& item : plugins)
    {
      if (!item.isString() || item.asString().empty())
      {
        Refuse("Plugins", "expected an array of paths");
      }
      configuration.plugins.push_back(ResolvePath(item.asString(), baseFolder));
    }
  }

  configuration.httpsCaCertificates = ResolvePath(ReadString(root, "HttpsCACertificates", ""), baseFolder);
  // Seconds, from 0 to one day, 60 when absent.
  configuration.httpTimeout = static_cast<uint32_t>(ReadInteger(root, "HttpTimeout", 60, 0, 86400));
  configuration.httpConnectTo = ReadMapOfStrings(root, "HttpConnectTo");
  for (const auto& entry : configuration.httpConnectTo)
  {
    if (!IsHostAndPort(entry.first) || !IsHostAndPort(entry.second))
    {
      Refuse("HttpConnectTo", "expected {\"host:port\": \"address:port\"}");
    }
  }

  // Outgoing requests go through this proxy: "http://", optional
  // credentials, then a host and a port (the text is never echoed, since it
  // may hold a password).
  configuration.httpProxy = ReadString(root, "HttpProxy", "");
  if (!configuration.httpProxy.empty())
  {
    static const std::string scheme = "http://";
    std::string authority = configuration.httpProxy.compare(0, scheme.size(), scheme) == 0
                                ? configuration.httpProxy.substr(scheme.size())
                                : std::string();
    if (!authority.empty() && authority.back() == '/')
    {
      authority.pop_back();
    }
    // The last "@", so a password holding "@" still leaves the host and port after it.
    const size_t at = authority.rfind('@');
    if (!IsHostAndPort(at == std::string::npos ? authority : authority.substr(at + 1)))
    {
      Refuse("HttpProxy", "expected \"http://[user:password@]host:port\"");
    }
  }

  if (root.isMember("HttpAllowedHosts"))
  {
    const Json::Value& hosts = root["HttpAllowedHosts"];
    if (!hosts.isArray())
    {
      Refuse("HttpAllowedHosts", "expected an array of host names");
    }
    // Each name must be a non-empty string and is kept as written.
    for (const Json::Value& item : hosts)
    {
      if (!item.isString() || item.asString().empty())
      {
        Refuse("HttpAllowedHosts", "expected an array of host names");
      }
      configuration.httpAllowedHosts.push_back(item.asString());
    }
  }
  // Bodies reach plug-ins with a 32-bit size; gzip bodies count inflated.
  configuration.httpMaximumBodySize = static_cast<uint64_t>(
      ReadInteger(root, "HttpMaximumBodySize", static_cast<int64_t>(configuration.httpMaximumBodySize), 1,
                  static_cast<int64_t>(1) << 31));
  // Answers reach plug-ins with a 32-bit size as well.
  configuration.httpMaximumAnswerSize = static_cast<uint64_t>(
      ReadInteger(root, "HttpMaximumAnswerSize", static_cast<int64_t>(configuration.httpMaximumAnswerSize), 1,
                  static_cast<int64_t>(UINT32_MAX)));
  // From 1 to the largest 32-bit value, which fits the uint32_t field.
  configuration.stowMaximumParts = static_cast<uint32_t>(ReadInteger(
      root, "StowMaximumParts", configuration.stowMaximumParts, 1, static_cast<int64_t>(UINT32_MAX)));
  // 0 is within the allowed range, which stops at one million.
  configuration.httpMaximumConnectionsPerAddress = static_cast<uint32_t>(ReadInteger(
      root, "HttpMaximumConnectionsPerAddress", configuration.httpMaximumConnectionsPerAddress, 0, 1000000));

  if (root.isMember("DicomWeb"))
  {
    const Json::Value& dicomWeb = root["DicomWeb"];
    if (!dicomWeb.isObject())
    {
      Refuse("DicomWeb", "expected an object");
    }
    // The types are checked first so that get(...).asBool() and asString() below read values of
    // the expected type.
    if (dicomWeb.isMember("Enable") && !dicomWeb["Enable"].isBool())
    {
      Refuse("DicomWeb.Enable", "expected true or false");
    }
    if (dicomWeb.isMember("Root") && (!dicomWeb["Root"].isString() || dicomWeb["Root"].asString().empty()))
    {
      Refuse("DicomWeb.Root", "expected a non-empty string");
    }
    // A "DicomWeb" object without "Enable" leaves DICOMweb off; without the object, the field
    // keeps HostConfiguration's default.
    configuration.dicomWebEnabled = dicomWeb.get("Enable", false).asBool();
    configuration.dicomWebRoot = dicomWeb.get("Root", "/dicom-web/").asString();
  }

  // An empty LogFile stays empty.
  configuration.logFile = ResolvePath(ReadString(root, "LogFile", ""), baseFolder);
  return configuration;
}
}  // namespace VelkarnHost
