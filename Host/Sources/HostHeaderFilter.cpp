/*
 * Decides whether a request's Host header may be served. The value is lower-cased and split into a
 * name and a port. It is accepted when the name is a loopback name, or when the name or the whole
 * value is in the configured list. That list is lower-cased once in the constructor and is not
 * changed afterwards.
 */
#include "Host/Sources/HostHeaderFilter.h"

#include "Host/Sources/UriTools.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace VelkarnHost
{
namespace
{
bool IsDigits(const std::string& text)
{
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
  // The text must be strictly longer than the suffix, so ".localhost" alone does not match; plain
  // "localhost" is tested separately.
  return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

HostHeaderFilter::HostHeaderFilter(const std::vector<std::string>& allowedHosts)
{
  for (const std::string& host : allowedHosts)
  {
    allowed_.insert(ToLowerAscii(host));
  }
}

bool HostHeaderFilter::SplitHost(const std::string& host, std::string& name, std::string& port)
{
  port.clear();
  if (!host.empty() && host[0] == '[')
  {
    const size_t close = host.find(']');
    if (close == std::string::npos)
    {
      return false;
    }
    name = host.substr(1, close - 1);
    if (close + 1 == host.size())
    {
      return true;
    }
    // The substring skips both the "]" and the expected ":". The next line checks that the
    // separator really is ":", so "[::1]x80" is refused.
    port = host.substr(close + 2);
    return host[close + 1] == ':' && IsDigits(port);
  }
  const size_t colon = host.find(':');
  // With no colon, the whole value becomes the name. An empty name, as in ":8042", is refused
  // below.
  name = host.substr(0, colon);
  if (colon != std::string::npos)
  {
    port = host.substr(colon + 1);
    if (!IsDigits(port))
    {
      return false;
    }
  }
  return !name.empty();
}

bool HostHeaderFilter::IsLoopbackName(const std::string& name)
{
  const std::string lower = ToLowerAscii(name);
  if (lower == "localhost" || EndsWith(lower, ".localhost"))
  {
    return true;
  }
  in_addr ipv4{};
  if (inet_pton(AF_INET, lower.c_str(), &ipv4) == 1)
  {
    return (ntohl(ipv4.s_addr) >> 24) == 127;
  }
  in6_addr ipv6{};
  return inet_pton(AF_INET6, lower.c_str(), &ipv6) == 1 && IN6_IS_ADDR_LOOPBACK(&ipv6);
}

bool HostHeaderFilter::IsRefused(const RestRequest& request) const
{
  const auto found = request.headers.find("host");
  if (found == request.headers.end())
  {
    return false;
  }
  const std::string host = ToLowerAscii(found->second);
  std::string name;
  std::string port;
  if (!SplitHost(host, name, port))
  {
    return true;
  }
  if (name.find('\0') != std::string::npos)
  {
    return true;
  }
  // For "pacs.example:8042", name is "pacs.example" and host is the whole value, so a list entry
  // in either form matches.
  return !IsLoopbackName(name) && allowed_.count(name) == 0 && allowed_.count(host) == 0;
}
}  // namespace VelkarnHost
