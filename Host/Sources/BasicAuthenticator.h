#pragma once

#include "Host/Sources/HostConfiguration.h"

#include <map>
#include <string>

namespace VelkarnHost
{
// HTTP Basic authentication against the registered users. Immutable after
// construction, so thread-safe.
class BasicAuthenticator
{
public:
  explicit BasicAuthenticator(const std::map<std::string, RegisteredUser>& users) : users_(users) {}

  // True, with the user's role, when the "Authorization" header value names
  // a registered user with the right password.
  bool IsAuthorized(const std::string& authorizationHeader, UserRole& role) const;

private:
  std::map<std::string, RegisteredUser> users_;
};
}  // namespace VelkarnHost
