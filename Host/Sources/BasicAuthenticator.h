#pragma once

#include <map>
#include <string>

namespace VelkarnHost
{
// HTTP Basic authentication against the registered users. Immutable after
// construction, so thread-safe.
class BasicAuthenticator
{
public:
  explicit BasicAuthenticator(const std::map<std::string, std::string>& users) : users_(users) {}

  // True when the "Authorization" header value names a registered user with
  // the right password.
  bool IsAuthorized(const std::string& authorizationHeader) const;

private:
  std::map<std::string, std::string> users_;
};
}  // namespace VelkarnHost
