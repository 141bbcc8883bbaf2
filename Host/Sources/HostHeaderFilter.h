#pragma once

#include "Host/Sources/RestTypes.h"

#include <set>
#include <string>
#include <vector>

namespace VelkarnHost
{
// Defends a host without authentication against DNS rebinding: a web page
// whose name is made to resolve to 127.0.0.1 sends its requests, with its own
// name as "Host" and "Origin", to the loopback server, so the cross-site
// filter sees the same origin. Only names that cannot be rebound (loopback
// addresses, "localhost" and names under ".localhost", which browsers never
// ask DNS for) and the names the administrator lists are served. Immutable,
// so thread-safe.
class HostHeaderFilter
{
public:
  // "allowedHosts": names or addresses, with or without a port ("pacs.example"
  // allows every port, "pacs.example:8042" only that one); case-insensitive.
  explicit HostHeaderFilter(const std::vector<std::string>& allowedHosts);

  // True when the request's "Host" names something else. A request without
  // "Host" (HTTP/1.0 scripts) is not concerned: browsers always send one.
  bool IsRefused(const RestRequest& request) const;

  // Splits "name:port" and "[v6]:port"; false when "host" is not of that shape.
  static bool SplitHost(const std::string& host, std::string& name, std::string& port);

  static bool IsLoopbackName(const std::string& name);

private:
  std::set<std::string> allowed_;  // lower case, as written
};
}  // namespace VelkarnHost
