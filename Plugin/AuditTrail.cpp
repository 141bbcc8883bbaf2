#include "Plugin/AuditTrail.h"

#include "Plugin/PluginConfiguration.h"
#include "VelkarnFramework/Sources/Logging.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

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

// The value of a standard Base64 character, or -1.
int DecodeBase64Character(char c)
{
  if (c >= 'A' && c <= 'Z')
  {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z')
  {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9')
  {
    return c - '0' + 52;
  }
  if (c == '+')
  {
    return 62;
  }
  if (c == '/')
  {
    return 63;
  }
  return -1;
}

// Standard Base64 with optional padding; false on any other character.
bool DecodeBase64(std::string& target, const std::string& text)
{
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '=' && text.size() - end < 2)
  {
    end--;
  }

  std::string decoded;
  unsigned int bits = 0;
  int count = 0;
  for (size_t i = 0; i < end; i++)
  {
    const int value = DecodeBase64Character(text[i]);
    if (value < 0)
    {
      return false;
    }
    bits = (bits << 6) | static_cast<unsigned int>(value);
    count += 6;
    if (count >= 8)
    {
      count -= 8;
      decoded += static_cast<char>((bits >> count) & 0xff);
    }
  }

  target.swap(decoded);
  return true;
}

// The value of the request header "name" (lower case, as the host gives the
// names), or null.
const char* FindHeader(const VelkarnPluginHttpRequest* request, const char* name)
{
  for (uint32_t i = 0; i < request->headersCount; i++)
  {
    if (request->headersKeys[i] != nullptr && std::strcmp(request->headersKeys[i], name) == 0)
    {
      return request->headersValues[i];
    }
  }
  return nullptr;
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
  const char* header = FindHeader(request, "authorization");
  if (header == nullptr || strncasecmp(header, "Basic ", 6) != 0)
  {
    return "";
  }

  std::string encoded(header + 6);
  encoded.erase(0, encoded.find_first_not_of(' '));
  encoded.erase(encoded.find_last_not_of(' ') + 1);

  std::string credentials;
  const size_t colon = (DecodeBase64(credentials, encoded) ? credentials.find(':') : std::string::npos);
  if (colon == std::string::npos)
  {
    return "";
  }

  return Escape(credentials.substr(0, std::min(colon, MAX_USER_SIZE)));
}

void LogAdministration(const std::string& action, const VelkarnPluginHttpRequest* request,
                       const std::string& destination)
{
  const std::string user = GetRequestUser(request);
  LOG(INFO) << "Zenbar Cloud plugin: audit: " << action << ", user "
            << (user.empty() ? std::string("(none)") : "\"" + user + "\"") << ", destination " << destination;
}
