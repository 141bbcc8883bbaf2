#include "Host/Sources/BasicAuthenticator.h"

#include "Host/Sources/UriTools.h"
#include "VelkarnFramework/Sources/Toolbox.h"

#include <openssl/crypto.h>

namespace VelkarnHost
{
namespace
{
// Compares without leaking the position of the first difference.
bool EqualInConstantTime(const std::string& a, const std::string& b)
{
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}
}  // namespace

bool BasicAuthenticator::IsAuthorized(const std::string& authorizationHeader, UserRole& role) const
{
  // The scheme name is case-insensitive.
  const std::string prefix = "basic ";
  if (authorizationHeader.size() < prefix.size() ||
      ToLowerAscii(authorizationHeader.substr(0, prefix.size())) != prefix)
  {
    return false;
  }
  std::string credentials;
  if (!Velkarn::Toolbox::DecodeBase64(credentials, authorizationHeader.substr(prefix.size())))
  {
    return false;
  }
  const size_t colon = credentials.find(':');
  if (colon == std::string::npos)
  {
    return false;
  }
  auto user = users_.find(credentials.substr(0, colon));
  if (user == users_.end() || !EqualInConstantTime(user->second.password, credentials.substr(colon + 1)))
  {
    return false;
  }
  role = user->second.role;
  return true;
}
}  // namespace VelkarnHost
