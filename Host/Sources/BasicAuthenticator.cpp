#include "Host/Sources/BasicAuthenticator.h"

#include "Host/Sources/UriTools.h"

#include <openssl/crypto.h>

namespace VelkarnHost
{
namespace
{
bool DecodeBase64(const std::string& text, std::string& decoded)
{
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  decoded.clear();
  unsigned buffer = 0;
  int bits = 0;
  size_t padding = 0;
  for (char c : text)
  {
    if (c == '=')
    {
      padding++;
      continue;
    }
    const size_t value = alphabet.find(c);
    if (value == std::string::npos || padding > 0)
    {
      return false;
    }
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8)
    {
      bits -= 8;
      decoded.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return padding <= 2;
}

// Compares without leaking the position of the first difference.
bool EqualInConstantTime(const std::string& a, const std::string& b)
{
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}
}  // namespace

bool BasicAuthenticator::IsAuthorized(const std::string& authorizationHeader) const
{
  // The scheme name is case-insensitive.
  const std::string prefix = "basic ";
  if (authorizationHeader.size() < prefix.size() ||
      ToLowerAscii(authorizationHeader.substr(0, prefix.size())) != prefix)
  {
    return false;
  }
  std::string credentials;
  if (!DecodeBase64(authorizationHeader.substr(prefix.size()), credentials))
  {
    return false;
  }
  const size_t colon = credentials.find(':');
  if (colon == std::string::npos)
  {
    return false;
  }
  auto user = users_.find(credentials.substr(0, colon));
  return user != users_.end() && EqualInConstantTime(user->second, credentials.substr(colon + 1));
}
}  // namespace VelkarnHost
