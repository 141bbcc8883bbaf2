/*
 * Checks a service-account JSON key file and copies four of its text members into a
 * ServiceAccountKey. A key without an RSA private key, a client e-mail or an https token URI is
 * refused.
 */
#include "Plugin/ServiceAccountKey.h"

#include "HostAccess/JsonText.h"
#include "Plugin/PemCredentials.h"

#include <json/value.h>

namespace
{
// A text member, or "" when absent or of another type.
std::string ReadText(const Json::Value& object, const char* name)
{
  // On a constant object a missing member reads as null, so it yields "" without being added.
  const Json::Value& value = object[name];
  return value.isString() ? value.asString() : std::string();
}
}  // namespace

bool ServiceAccountKey::Parse(ServiceAccountKey& target, std::string& error, const std::string& text)
{
  Json::Value parsed;
  if (!VelkarnPlugins::JsonText::Parse(parsed, text.data(), text.size()) || !parsed.isObject())
  {
    error = "The service-account key is not a JSON key file";
    return false;
  }

  // Through a constant reference: a missing member must never be created
  const Json::Value& object = parsed;

  // Filled apart from "target", which is assigned only after every check passes.
  ServiceAccountKey result;
  result.clientEmail = ReadText(object, "client_email");
  result.privateKey = ReadText(object, "private_key");
  result.privateKeyId = ReadText(object, "private_key_id");
  result.tokenUri = ReadText(object, "token_uri");

  if (!IsPemRsaPrivateKey(result.privateKey))
  {
    error = "The service-account key holds no RSA private key";
    return false;
  }
  if (result.clientEmail.empty())
  {
    error = "The service-account key names no client e-mail";
    return false;
  }
  if (result.tokenUri.compare(0, 8, "https://") != 0)
  {
    error = "The token URI of the service-account key must start with https://";
    return false;
  }

  target = std::move(result);
  return true;
}
