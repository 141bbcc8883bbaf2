/*
 * Describes the generic DICOMweb destination kind: the dashboard fields it offers and how a
 * request's fields become a ServerConfiguration. Configure validates the method, the URL and the
 * optional client certificate. It then lets one helper per method add either an Authorization
 * header (basic, bearer) or authentication settings (client credentials, service account) to a
 * copy of the target, which replaces the target only when every step succeeded. METHODS drives
 * both the drop-down choices and the check of the chosen method. Several fields share the key
 * "secret" and are told apart by the method they are shown for.
 */
#include "Plugin/DicomWebConfigurator.h"

#include "Plugin/AuthenticationSettings.h"
#include "Plugin/HttpHelpers.h"
#include "Plugin/PemCredentials.h"
#include "Plugin/RequiredParameters.h"
#include "Plugin/ServiceAccountKey.h"
#include "Plugin/UrlCheck.h"
#include "VelkarnFramework/Sources/Toolbox.h"

namespace
{
// Keys of the fields in the request the dashboard sends back; PARAMETER_SECRET is reused by the
// password, token, client secret and service-account key fields, one per method.
const char* const PARAMETER_URL = "Url";
const char* const PARAMETER_AUTHENTICATION = "authentication";
const char* const PARAMETER_USERNAME = "username";
const char* const PARAMETER_SECRET = "secret";
const char* const PARAMETER_TOKEN_URL = "token-url";
const char* const PARAMETER_CLIENT_ID = "client-id";
const char* const PARAMETER_SCOPE = "scope";
const char* const PARAMETER_CLIENT_CERTIFICATE = "client-certificate";
const char* const PARAMETER_CLIENT_KEY = "client-key";

const char* const METHOD_NONE = "none";
const char* const METHOD_BASIC = "basic";
const char* const METHOD_BEARER = "bearer";

// One drop-down entry: value is what the request carries, label is what the dashboard and the
// public "Authentication" parameter show.
struct Method
{
  const char* value;
  const char* label;
};

// In the order of the drop-down list; the first is the default.
const Method METHODS[] = {
    {METHOD_NONE, "None"},
    {METHOD_BASIC, "HTTP Basic (user name and password)"},
    {METHOD_BEARER, "Fixed bearer token"},
    {AUTHENTICATION_CLIENT_CREDENTIALS, "OAuth 2.0 client credentials"},
    {AUTHENTICATION_SERVICE_ACCOUNT, "Service-account key (JSON)"},
};

// Null for a value outside METHODS, which Configure takes as an invalid method; the comparison is
// exact, so "Basic" matches nothing.
const char* FindMethodLabel(const std::string& value)
{
  for (const Method& method : METHODS)
  {
    if (value == method.value)
    {
      return method.label;
    }
  }
  return nullptr;
}

// An optional field: "" when absent.
std::string GetOptional(const std::map<std::string, std::string>& parameters, const char* key)
{
  const auto found = parameters.find(key);
  return found == parameters.end() ? std::string() : found->second;
}

// Goes into a header or a form as it is: one line of printable ASCII, the
// space allowed inside (a scope lists several words).
bool IsOneLine(const std::string& text)
{
  // Byte by byte: a tab (0x09), a line break, DEL (0x7f) or any UTF-8 byte of 0x80 and above
  // refuses the text, while "read write" passes; an empty text passes.
  for (const char c : text)
  {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f)
    {
      return false;
    }
  }
  return true;
}

bool ConfigureBasic(ServerConfiguration& target, std::string& error,
                    const std::map<std::string, std::string>& parameters)
{
  const std::string& username = parameters.at(PARAMETER_USERNAME);
  // The colon separates user from password in the encoded pair, so only the password may hold one.
  if (username.find(':') != std::string::npos)
  {
    error = "The username cannot hold a colon in HTTP Basic authentication";
    return false;
  }

  std::string credentials;
  // For username "user" and password "pw" the header becomes "Basic dXNlcjpwdw==".
  Velkarn::Toolbox::EncodeBase64(credentials, username + ":" + parameters.at(PARAMETER_SECRET));
  target.GetHttpHeaders()["Authorization"] = "Basic " + credentials;
  return true;
}

bool ConfigureBearer(ServerConfiguration& target, std::string& error,
                     const std::map<std::string, std::string>& parameters)
{
  std::string token = parameters.at(PARAMETER_SECRET);
  // Only the exact prefix "Bearer " is stripped: "Bearer abc" gives "abc", while "bearer abc" is
  // kept whole and then refused for its space.
  if (token.compare(0, 7, "Bearer ") == 0)
  {
    token = token.substr(7);  // Pasted with its scheme
  }

  // A text of just "Bearer " leaves an empty token, refused here.
  if (token.empty() || !IsOneLine(token) || token.find(' ') != std::string::npos)
  {
    error = "The token must be one word of printable characters";
    return false;
  }

  target.GetHttpHeaders()["Authorization"] = "Bearer " + token;
  return true;
}

bool ConfigureClientCredentials(ServerConfiguration& target, std::string& error,
                                const std::map<std::string, std::string>& parameters)
{
  const std::string& tokenUrl = parameters.at(PARAMETER_TOKEN_URL);
  const std::string& clientId = parameters.at(PARAMETER_CLIENT_ID);
  // The scope is optional, so it is read with GetOptional rather than .at().
  const std::string scope = GetOptional(parameters, PARAMETER_SCOPE);

  if (!IsWellFormedUrl(tokenUrl, true))
  {
    error = "The token URL must be a well-formed URL starting with https://";
    return false;
  }
  if (clientId.empty())
  {
    error = "The client ID cannot be empty";
    return false;
  }
  if (!IsOneLine(scope))
  {
    error = "The scope must be one line of printable characters";
    return false;
  }

  // Every setting is written, the scope even when empty, so values left under the same keys in the
  // copied target by an earlier configuration are replaced.
  std::map<std::string, std::string>& settings = target.GetAuthentication();
  settings[SETTING_METHOD] = AUTHENTICATION_CLIENT_CREDENTIALS;
  settings[SETTING_TOKEN_URL] = tokenUrl;
  settings[SETTING_CLIENT_ID] = clientId;
  settings[SETTING_CLIENT_SECRET] = parameters.at(PARAMETER_SECRET);
  settings[SETTING_SCOPE] = scope;
  return true;
}

bool ConfigureServiceAccount(ServerConfiguration& target, std::string& error,
                             const std::map<std::string, std::string>& parameters)
{
  const std::string& keyText = parameters.at(PARAMETER_SECRET);
  const std::string scope = GetOptional(parameters, PARAMETER_SCOPE);

  ServiceAccountKey key;
  // Parse fills error itself on failure; the key is parsed only to check it, and the pasted text
  // is what gets stored.
  if (!ServiceAccountKey::Parse(key, error, keyText))
  {
    return false;
  }
  if (!IsWellFormedUrl(key.tokenUri, true))
  {
    error = "The token URI of the service-account key must be a well-formed URL starting with https://";
    return false;
  }
  if (!IsOneLine(scope))
  {
    error = "The scope must be one line of printable characters";
    return false;
  }

  std::map<std::string, std::string>& settings = target.GetAuthentication();
  settings[SETTING_METHOD] = AUTHENTICATION_SERVICE_ACCOUNT;
  settings[SETTING_SERVICE_ACCOUNT_KEY] = keyText;
  settings[SETTING_SCOPE] = scope;
  return true;
}

// Both empty: no client certificate. True when usable or absent.
bool CheckClientCertificate(std::string& error, const std::string& certificate, const std::string& key)
{
  if (certificate.empty() && key.empty())
  {
    return true;
  }
  // Giving only one of the two is refused rather than ignored.
  if (certificate.empty() || key.empty())
  {
    error = "A client certificate needs both the certificate and its private key";
    return false;
  }
  if (!IsPemCertificate(certificate))
  {
    error = "The client certificate is not a PEM certificate";
    return false;
  }
  if (!IsPemPrivateKey(key))
  {
    error = "The client certificate's key is not an unencrypted PEM private key";
    return false;
  }
  if (!CertificateMatchesKey(certificate, key))
  {
    error = "The client certificate does not match its private key";
    return false;
  }
  return true;
}
}  // namespace

// Recorded by DestinationsRegistry::Configure as the public "Description" of a configured server.
std::string DicomWebConfigurator::GetDescription() const
{
  return "Any DICOMweb server (STOW-RS)";
}

void DicomWebConfigurator::ListParameters(std::vector<DestinationParameter>& target) const
{
  target.emplace_back(PARAMETER_URL, "URL", DestinationParameterType_Text,
                      "The DICOMweb root, e.g. https://pacs.example.org/dicom-web");

  // emplace_back returns the new element (C++17); this reference is used only before the next
  // emplace_back, which may reallocate the vector and leave it dangling.
  DestinationParameter& choice =
      target.emplace_back(PARAMETER_AUTHENTICATION, "Authentication", DestinationParameterType_Choice, "");
  for (const Method& method : METHODS)
  {
    choice.AddChoice(method.value, method.label);
  }

  // Fields with ShownWhen apply only for their method, so each method sees just one "secret"
  // field, with the label suited to it.
  target.emplace_back(PARAMETER_USERNAME, "Username", DestinationParameterType_Text, "")
      .ShownWhen(PARAMETER_AUTHENTICATION, METHOD_BASIC);
  target.emplace_back(PARAMETER_SECRET, "Password", DestinationParameterType_Password, "")
      .ShownWhen(PARAMETER_AUTHENTICATION, METHOD_BASIC);

  target
      .emplace_back(PARAMETER_SECRET, "Token", DestinationParameterType_Password,
                    "The access token, sent as \"Authorization: Bearer <token>\"")
      .ShownWhen(PARAMETER_AUTHENTICATION, METHOD_BEARER);

  target
      .emplace_back(PARAMETER_TOKEN_URL, "Token URL", DestinationParameterType_Text,
                    "The OAuth 2.0 token endpoint, must start with \"https://\"")
      .ShownWhen(PARAMETER_AUTHENTICATION, AUTHENTICATION_CLIENT_CREDENTIALS);
  target.emplace_back(PARAMETER_CLIENT_ID, "Client ID", DestinationParameterType_Text, "")
      .ShownWhen(PARAMETER_AUTHENTICATION, AUTHENTICATION_CLIENT_CREDENTIALS);
  target.emplace_back(PARAMETER_SECRET, "Client secret", DestinationParameterType_Password, "")
      .ShownWhen(PARAMETER_AUTHENTICATION, AUTHENTICATION_CLIENT_CREDENTIALS);
  target
      .emplace_back(PARAMETER_SCOPE, "Scope", DestinationParameterType_Text, "Optional, e.g. \"dicom.write\"")
      .ShownWhen(PARAMETER_AUTHENTICATION, AUTHENTICATION_CLIENT_CREDENTIALS)
      .SetOptional();

  target
      .emplace_back(PARAMETER_SECRET, "Service-account key", DestinationParameterType_Password,
                    "The whole JSON key file, pasted")
      .ShownWhen(PARAMETER_AUTHENTICATION, AUTHENTICATION_SERVICE_ACCOUNT);
  target
      .emplace_back(PARAMETER_SCOPE, "Scope", DestinationParameterType_Text,
                    "Optional, e.g. \"https://www.googleapis.com/auth/cloud-healthcare\"")
      .ShownWhen(PARAMETER_AUTHENTICATION, AUTHENTICATION_SERVICE_ACCOUNT)
      .SetOptional();

  // No ShownWhen: the certificate fields apply to every method, none included.
  target
      .emplace_back(PARAMETER_CLIENT_CERTIFICATE, "Client certificate", DestinationParameterType_Text,
                    "Optional, for mutual TLS: the PEM certificate, pasted")
      .SetOptional();
  target
      .emplace_back(PARAMETER_CLIENT_KEY, "Client certificate key", DestinationParameterType_Password,
                    "The PEM private key of the client certificate, unencrypted")
      .SetOptional();
}

// The key whose value holds a password, token, client secret or key, whichever method is chosen.
std::string DicomWebConfigurator::GetSecretParameter() const
{
  return PARAMETER_SECRET;
}

bool DicomWebConfigurator::Configure(ServerConfiguration& target, std::string& error,
                                     const std::map<std::string, std::string>& parameters) const
{
  // Runs before the .at() lookups below, which raise std::out_of_range for a field absent from the
  // request.
  if (!HasRequiredParameters(error, *this, parameters))
  {
    return false;
  }

  const std::string& url = parameters.at(PARAMETER_URL);
  const std::string& method = parameters.at(PARAMETER_AUTHENTICATION);
  const std::string certificate = GetOptional(parameters, PARAMETER_CLIENT_CERTIFICATE);
  const std::string certificateKey = GetOptional(parameters, PARAMETER_CLIENT_KEY);

  const char* methodLabel = FindMethodLabel(method);
  if (methodLabel == nullptr)
  {
    error = "The authentication is not one of the methods offered";
    return false;
  }
  if (!IsWellFormedUrl(url, false))
  {
    error = "The URL of the DICOMweb server is not well formed";
    return false;
  }

  const bool withCredentials = (method != METHOD_NONE || !certificate.empty() || !certificateKey.empty());
  if (withCredentials && !IsWellFormedUrl(url, true))
  {
    error = "The URL of the DICOMweb server must start with https:// to carry credentials";
    return false;
  }

  // Reached only with a known method and an accepted URL; sets error itself.
  if (!CheckClientCertificate(error, certificate, certificateKey))
  {
    return false;
  }

  // Filled apart, so that a refusal leaves the target untouched
  ServerConfiguration result = target;
  bool configured = true;
  // METHOD_NONE matches no branch and keeps configured true, adding no credentials.
  if (method == METHOD_BASIC)
  {
    configured = ConfigureBasic(result, error, parameters);
  }
  else if (method == METHOD_BEARER)
  {
    configured = ConfigureBearer(result, error, parameters);
  }
  else if (method == AUTHENTICATION_CLIENT_CREDENTIALS)
  {
    configured = ConfigureClientCredentials(result, error, parameters);
  }
  else if (method == AUTHENTICATION_SERVICE_ACCOUNT)
  {
    configured = ConfigureServiceAccount(result, error, parameters);
  }
  if (!configured)
  {
    return false;
  }

  std::string authentication = methodLabel;
  // Testing the certificate alone is enough: CheckClientCertificate has accepted only both or
  // neither.
  if (!certificate.empty())
  {
    result.GetAuthentication()[SETTING_CLIENT_CERTIFICATE] = certificate;
    result.GetAuthentication()[SETTING_CLIENT_KEY] = certificateKey;
    authentication += ", with a client certificate";
  }

  result.SetModalityName("dicomweb");
  result.SetUrl(RemoveTrailingSlashes(url));
  result.SetServerType(ServerType_Generic);
  result.SetProtocolType(ProtocolType_DicomWeb);
  result.GetPublicParameters()["URL"] = url;
  result.GetPublicParameters()["Authentication"] = authentication;
  // The target is written only here, after every check and helper has succeeded.
  target = std::move(result);
  return true;
}
