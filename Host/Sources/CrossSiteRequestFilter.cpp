#include "Host/Sources/CrossSiteRequestFilter.h"

#include "Host/Sources/UriTools.h"

namespace VelkarnHost
{
namespace
{
// "host:80" of http and "host:443" of https are the same origin as "host".
std::string WithoutDefaultPort(const std::string& authority, const std::string& scheme)
{
  const std::string defaultPort = (scheme == "https" ? ":443" : ":80");
  if (authority.size() > defaultPort.size() &&
      authority.compare(authority.size() - defaultPort.size(), defaultPort.size(), defaultPort) == 0)
  {
    return authority.substr(0, authority.size() - defaultPort.size());
  }
  return authority;
}

const std::string* FindHeader(const RestRequest& request, const char* name)
{
  const auto found = request.headers.find(name);
  return found == request.headers.end() ? nullptr : &found->second;
}
}  // namespace

bool CrossSiteRequestFilter::IsRefused(const RestRequest& request) const
{
  if (request.method == VelkarnPluginHttpMethod_Get)
  {
    return false;
  }

  const std::string* fetchSite = FindHeader(request, "sec-fetch-site");
  if (fetchSite != nullptr && ToLowerAscii(*fetchSite) == "cross-site")
  {
    return true;
  }

  const std::string* origin = FindHeader(request, "origin");
  if (origin == nullptr)
  {
    return false;
  }
  const std::string* host = FindHeader(request, "host");
  if (host == nullptr || host->empty())
  {
    // Nothing tells which origin the browser sent the request to.
    return true;
  }
  const std::string requested = ToLowerAscii(*host);
  const std::string from = ToLowerAscii(*origin);
  if (WithoutDefaultPort(from, scheme_) == scheme_ + "://" + WithoutDefaultPort(requested, scheme_))
  {
    return false;
  }
  // A plain HTTP host behind a reverse proxy that terminates TLS: the page
  // was served over HTTPS under the same name. The reverse (an HTTP page
  // posting to an HTTPS host) stays refused: anyone on the network can serve
  // that page.
  return scheme_ != "http" ||
         WithoutDefaultPort(from, "https") != "https://" + WithoutDefaultPort(requested, "https");
}
}  // namespace VelkarnHost
