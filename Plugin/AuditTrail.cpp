#include "Plugin/AuditTrail.h"

#include "HostAccess/RestCallbacks.h"
#include "Plugin/PluginConfiguration.h"
#include "VelkarnFramework/Sources/Logging.h"
#include "VelkarnFramework/Sources/Toolbox.h"

#include <algorithm>
#include <cstdio>

#include <strings.h>

namespace
{
const size_t MAX_USER_SIZE = 128;

// Printable ASCII stays; any other byte, and the quote and backslash that
// would let a value end its quotes, becomes "\xNN".
std::string Escape(const std::string& text)
{
  std::string result;
  for (const char c : text)
  {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7f && c != '"' && c != '\\')
    {
      result += c;
    }
    else
    {
      char escaped[5];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
      result += escaped;
    }
  }
  return result;
}

}  // namespace

std::string DescribeDestinationForAudit(const ServerConfiguration& server)
{
  // A URL may carry credentials of its own ("https://user:password@host/"):
  // only what follows the "@" of the authority is written.
  std::string url = server.GetUrl();
  const size_t scheme = url.find("://");
  const size_t authority = (scheme == std::string::npos ? 0 : scheme + 3);
  const size_t path = url.find('/', authority);
  const size_t at = url.rfind('@', path == std::string::npos ? std::string::npos : path);
  if (at != std::string::npos && at >= authority)
  {
    url.erase(authority, at + 1 - authority);
  }

  return Escape(server.GetModalityName()) + " " + Escape(url);
}

std::string DescribeActiveDestinationForAudit()
{
  const std::shared_ptr<const SynchronizationSettings> settings = PluginConfiguration::GetSettings();
  return settings->HasActiveServer() ? DescribeDestinationForAudit(*settings->activeServer)
                                     : std::string("none");
}

std::string GetRequestUser(const VelkarnPluginHttpRequest* request)
{
  const char* header = VelkarnPlugins::FindRequestHeader(request, "authorization");
  if (header == nullptr || strncasecmp(header, "Basic ", 6) != 0)
  {
    return "";
  }

  std::string encoded(header + 6);
  encoded.erase(0, encoded.find_first_not_of(' '));
  encoded.erase(encoded.find_last_not_of(' ') + 1);

  std::string credentials;
  const size_t colon =
      (Velkarn::Toolbox::DecodeBase64(credentials, encoded) ? credentials.find(':') : std::string::npos);
  if (colon == std::string::npos)
  {
    return "";
  }

  return Escape(credentials.substr(0, std::min(colon, MAX_USER_SIZE)));
}

void LogAdministration(const std::string& action, const VelkarnPluginHttpRequest* request,
                       const std::string& destination)
{
  LogAdministrationBy(action, GetRequestUser(request), destination);
}

void LogAdministrationBy(const std::string& action, const std::string& user, const std::string& destination)
{
  LOG(NOTICE) << "Zenbar Cloud plugin: audit: " << action << ", user "
              << (user.empty() ? std::string("(none)") : "\"" + user + "\"") << ", destination "
              << destination;
}
