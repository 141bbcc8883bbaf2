#pragma once

#include <string>

// The JSON key file of a cloud service account, as the cloud console gives
// it: {"type": "service_account", "client_email", "private_key" (PEM, RSA),
// "private_key_id", "token_uri", ...}. Members this plug-in does not use are
// ignored. A plain value.
struct ServiceAccountKey
{
  std::string clientEmail;
  std::string privateKey;    // PEM
  std::string privateKeyId;  // may be empty
  std::string tokenUri;

  // Reads "text" into "target" and returns true; or returns false with one
  // sentence for the administrator in "error" (not JSON, no private key, no
  // client e-mail, a token URI that is not https), "target" then untouched.
  // Pure; never raises.
  static bool Parse(ServiceAccountKey& target, std::string& error, const std::string& text);
};
