#include "Plugin/AccessTokenSource.h"

#include "HostAccess/HttpClient.h"
#include "HostAccess/JsonText.h"
#include "Plugin/AuthenticationSettings.h"
#include "Plugin/PemCredentials.h"
#include "Plugin/ServiceAccountKey.h"
#include "Plugin/TransferReport.h"
#include "Plugin/TransportFailureText.h"
#include "VelkarnFramework/Sources/Toolbox.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <json/value.h>

#include <cctype>

namespace
{
const std::chrono::seconds DEFAULT_LIFETIME(3600);
const int64_t ASSERTION_LIFETIME_SECONDS = 3600;

std::string GetSetting(const std::map<std::string, std::string>& settings, const char* name)
{
  const auto found = settings.find(name);
  return found == settings.end() ? std::string() : found->second;
}

std::string EncodeBase64Url(const std::string& data)
{
  std::string encoded;
  Velkarn::Toolbox::EncodeBase64(encoded, data);
  std::string result;
  for (const char c : encoded)
  {
    if (c == '+')
    {
      result += '-';
    }
    else if (c == '/')
    {
      result += '_';
    }
    else if (c != '=')
    {
      result += c;
    }
  }
  return result;
}

// A token goes into an "Authorization" header: one line of printable ASCII.
bool IsUsableToken(const std::string& token)
{
  if (token.empty())
  {
    return false;
  }
  for (const char c : token)
  {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f)
    {
      return false;
    }
  }
  return true;
}

class ClientCredentialsSource : public AccessTokenSource
{
public:
  explicit ClientCredentialsSource(const std::map<std::string, std::string>& settings)
      : AccessTokenSource(Sha256Hex(std::string(AUTHENTICATION_CLIENT_CREDENTIALS) + '\n' +
                                    GetSetting(settings, SETTING_TOKEN_URL) + '\n' +
                                    GetSetting(settings, SETTING_CLIENT_ID) + '\n' +
                                    GetSetting(settings, SETTING_CLIENT_SECRET) + '\n' +
                                    GetSetting(settings, SETTING_SCOPE)),
                          GetSetting(settings, SETTING_TOKEN_URL), "the client credentials"),
        clientId_(GetSetting(settings, SETTING_CLIENT_ID)),
        clientSecret_(GetSetting(settings, SETTING_CLIENT_SECRET)),
        scope_(GetSetting(settings, SETTING_SCOPE))
  {
  }

protected:
  bool PrepareRequest(std::string& body, std::map<std::string, std::string>& headers,
                      AuthenticationFailure&) const override
  {
    // HTTP Basic, the client authentication that every token endpoint
    // supports; the ID and secret are form-encoded first.
    std::string credentials;
    Velkarn::Toolbox::EncodeBase64(credentials,
                                   EncodeFormValue(clientId_) + ":" + EncodeFormValue(clientSecret_));
    headers["Authorization"] = "Basic " + credentials;

    body = "grant_type=client_credentials";
    if (!scope_.empty())
    {
      body += "&scope=" + EncodeFormValue(scope_);
    }
    return true;
  }

private:
  const std::string clientId_;
  const std::string clientSecret_;
  const std::string scope_;
};

class ServiceAccountSource : public AccessTokenSource
{
public:
  ServiceAccountSource(const std::map<std::string, std::string>& settings, const ServiceAccountKey& key)
      : AccessTokenSource(Sha256Hex(std::string(AUTHENTICATION_SERVICE_ACCOUNT) + '\n' +
                                    GetSetting(settings, SETTING_SERVICE_ACCOUNT_KEY) + '\n' +
                                    GetSetting(settings, SETTING_SCOPE)),
                          key.tokenUri, "the service-account key"),
        key_(key),
        scope_(GetSetting(settings, SETTING_SCOPE))
  {
  }

protected:
  bool PrepareRequest(std::string& body, std::map<std::string, std::string>&,
                      AuthenticationFailure& failure) const override
  {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();

    Json::Value header(Json::objectValue);
    header["alg"] = "RS256";
    header["typ"] = "JWT";
    if (!key_.privateKeyId.empty())
    {
      header["kid"] = key_.privateKeyId;
    }

    Json::Value claims(Json::objectValue);
    claims["iss"] = key_.clientEmail;
    claims["sub"] = key_.clientEmail;
    claims["aud"] = key_.tokenUri;
    claims["iat"] = Json::Int64(now);
    claims["exp"] = Json::Int64(now + ASSERTION_LIFETIME_SECONDS);
    if (!scope_.empty())
    {
      claims["scope"] = scope_;
    }

    const std::string signingInput = EncodeBase64Url(VelkarnPlugins::JsonText::WriteCompact(header)) + "." +
                                     EncodeBase64Url(VelkarnPlugins::JsonText::WriteCompact(claims));
    std::string signature;
    if (!SignRs256(signature, key_.privateKey, signingInput))
    {
      failure.reason = "The service-account key cannot sign a token request.";
      return false;
    }

    body = "grant_type=" + EncodeFormValue("urn:ietf:params:oauth:grant-type:jwt-bearer") +
           "&assertion=" + signingInput + "." + EncodeBase64Url(signature);
    return true;
  }

private:
  const ServiceAccountKey key_;
  const std::string scope_;
};
}  // namespace

std::string EncodeFormValue(const std::string& value)
{
  static const char HEX[] = "0123456789ABCDEF";
  std::string result;
  for (const char c : value)
  {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~')
    {
      result += c;
    }
    else
    {
      result += '%';
      result += HEX[byte >> 4];
      result += HEX[byte & 0x0f];
    }
  }
  return result;
}

std::unique_ptr<AccessTokenSource> AccessTokenSource::Create(
    const std::map<std::string, std::string>& settings)
{
  const std::string method = GetSetting(settings, SETTING_METHOD);
  if (method == AUTHENTICATION_CLIENT_CREDENTIALS)
  {
    return std::unique_ptr<AccessTokenSource>(new ClientCredentialsSource(settings));
  }
  if (method == AUTHENTICATION_SERVICE_ACCOUNT)
  {
    ServiceAccountKey key;
    std::string error;
    if (!ServiceAccountKey::Parse(key, error, GetSetting(settings, SETTING_SERVICE_ACCOUNT_KEY)))
    {
      throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadFileFormat, error, true);
    }
    return std::unique_ptr<AccessTokenSource>(new ServiceAccountSource(settings, key));
  }
  return nullptr;
}

AccessTokenSource::AccessTokenSource(const std::string& identity, const std::string& tokenUrl,
                                     const std::string& refusedWhat)
    : identity_(identity), tokenUrl_(tokenUrl), refusedWhat_(refusedWhat)
{
}

bool AccessTokenSource::Fetch(std::string& token, std::chrono::seconds& lifetime,
                              AuthenticationFailure& failure, const std::function<bool()>& isCancelled) const
{
  failure = AuthenticationFailure();

  std::string body;
  std::map<std::string, std::string> headers;
  if (!PrepareRequest(body, headers, failure))
  {
    return false;
  }

  VelkarnPlugins::HttpClient client;
  client.SetMethod(VelkarnPluginHttpMethod_Post);
  client.SetUrl(tokenUrl_);
  client.SetCancellation(isCancelled);
  client.AddHeader("Content-Type", "application/x-www-form-urlencoded");
  client.AddHeader("Accept", "application/json");
  client.AddHeaders(headers);
  client.SwapBody(body);

  std::string answerBody;
  try
  {
    std::map<std::string, std::string> answerHeaders;
    client.Execute(answerHeaders, answerBody);
  }
  catch (const Velkarn::VelkarnException&)
  {
    // What went wrong is told below from the status; the answer body is
    // never logged (an endpoint may echo what it was sent).
  }

  const uint16_t status = client.GetHttpStatus();
  failure.transient = TransferReport::IsTransientHttpStatus(status);
  failure.httpStatus = status;

  if (client.GetTransportFailure() == VelkarnPluginHttpFailure_Cancelled)
  {
    failure.cancelled = true;
    return false;
  }
  if (status == 0)
  {
    const std::string why = DescribeTransportFailure(client.GetTransportFailure());
    failure.reason =
        "The token endpoint could not be reached" + (why.empty() ? std::string() : ": " + why) + ".";
    return false;
  }
  if (status == 400 || status == 401 || status == 403)
  {
    failure.reason = "The token endpoint refused " + refusedWhat_ + " (HTTP " + std::to_string(status) + ").";
    return false;
  }
  if (status < 200 || status >= 300)
  {
    failure.reason = "The token endpoint answered HTTP " + std::to_string(status) + ".";
    return false;
  }

  Json::Value parsed;
  const bool isJson = VelkarnPlugins::JsonText::Parse(parsed, answerBody.data(), answerBody.size());
  const Json::Value& answer = parsed;  // never creates a missing member
  if (!isJson || !answer.isObject() || !answer["access_token"].isString() ||
      !IsUsableToken(answer["access_token"].asString()))
  {
    failure.transient = false;
    failure.reason = "The token endpoint answered without a usable access token.";
    return false;
  }

  token = answer["access_token"].asString();
  lifetime = DEFAULT_LIFETIME;
  if (answer["expires_in"].isIntegral() && answer["expires_in"].asInt64() >= 0)
  {
    lifetime = std::chrono::seconds(answer["expires_in"].asInt64());
  }
  return true;
}
