/*
 * A loopback HTTPS OAuth token endpoint for tests. The constructor starts an httplib SSL server on
 * a free port and a thread that serves it. Each POST to /token goes through Handle, which checks
 * either Basic client credentials or an RS256-signed JWT assertion against the maps filled by the
 * Register methods. A grant stores a random token with a steady-clock expiry and appends it to
 * granted_, while a refusal only bumps a counter. The test-side queries read this state under the
 * same mutex the server thread uses, so registrations must come before the requests they should
 * admit.
 */
#include "Tests/Integration/OAuthTokenEndpoint.h"

#include <httplib.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace ZenbarIntegration
{
namespace
{
// Both the stored expiry and the announced expires_in come from this value, so they agree until
// ExpireAll cuts the stored one short.
const int LIFETIME_SECONDS = 3600;
const char* const JWT_BEARER = "urn:ietf:params:oauth:grant-type:jwt-bearer";

std::string DecodeBase64(const std::string& text)
{
  // The buffer is as long as the input because decoded output is always shorter. Any invalid
  // character makes EVP_DecodeBlock fail, and the function then returns an empty string.
  std::string result(text.size(), '\0');
  const int size =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&result[0]),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (size < 0)
  {
    return std::string();
  }
  // EVP_DecodeBlock counts the padding as zero bytes
  const size_t last = text.find_last_not_of('=');
  const size_t padding = (last == std::string::npos ? 0 : text.size() - last - 1);
  // Example: a 4-character input ending in "==" reports 3 bytes, and the 2 padding characters are
  // subtracted, leaving 1 byte. Input without '=' keeps the full size.
  result.resize(static_cast<size_t>(size) - padding);
  return result;
}

std::string DecodeBase64Url(std::string text)
{
  for (char& c : text)
  {
    c = (c == '-' ? '+' : (c == '_' ? '/' : c));
  }
  // This pads the length to a multiple of 4: 22 characters get 2 '=', and 24 characters get (4 -
  // 0) % 4 = 0.
  text.append((4 - text.size() % 4) % 4, '=');
  return DecodeBase64(text);
}

bool ParseJson(Json::Value& target, const std::string& text)
{
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // Parse errors are discarded and only the boolean is reported.
  return reader->parse(text.data(), text.data() + text.size(), &target, &errors);
}

bool VerifyRs256(const std::string& publicKeyPem, const std::string& data, const std::string& signature)
{
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())), &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // A PEM that does not parse yields a null key and false rather than an exception. The signature
  // must already be raw bytes.
  return key != nullptr && context != nullptr &&
         EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                          data.size()) == 1;
}

std::string MakeRandomToken()
{
  // 24 bytes become 48 hex digits after "tok-", 52 characters in all. A failure throws out of
  // Handle into httplib.
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1)
  {
    throw std::runtime_error("no random bytes");
  }
  static const char HEX[] = "0123456789abcdef";
  std::string token = "tok-";
  for (const unsigned char byte : bytes)
  {
    token += HEX[byte >> 4];
    token += HEX[byte & 0x0f];
  }
  return token;
}
}  // namespace

OAuthTokenEndpoint::OAuthTokenEndpoint(const std::string& certificateFile, const std::string& privateKeyFile)
{
  server_ = std::make_unique<httplib::SSLServer>(certificateFile.c_str(), privateKeyFile.c_str());
  if (!server_->is_valid())
  {
    throw std::runtime_error("the token endpoint cannot use its certificate");
  }

  server_->Post("/token", [this](const httplib::Request& request, httplib::Response& response)
                { Handle(request, response); });

  const int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0)
  {
    throw std::runtime_error("the token endpoint cannot listen");
  }
  port_ = static_cast<uint16_t>(port);
  // The thread starts last, after the route and port_ are set. listen_after_bind blocks until
  // stop().
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

OAuthTokenEndpoint::~OAuthTokenEndpoint()
{
  // stop() must come first so that listen_after_bind returns; otherwise join would wait forever.
  server_->stop();
  if (thread_.joinable())
  {
    thread_.join();
  }
}

std::string OAuthTokenEndpoint::GetUrl() const
{
  return "https://127.0.0.1:" + std::to_string(port_) + "/token";
}

void OAuthTokenEndpoint::RegisterClient(const std::string& clientId, const std::string& clientSecret)
{
  std::lock_guard<std::mutex> lock(mutex_);
  clients_[clientId] = clientSecret;
}

void OAuthTokenEndpoint::RegisterServiceAccount(const std::string& clientEmail,
                                                const std::string& publicKeyPem)
{
  std::lock_guard<std::mutex> lock(mutex_);
  serviceAccounts_[clientEmail] = publicKeyPem;
}

bool OAuthTokenEndpoint::IsValid(const std::string& token) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = tokens_.find(token);
  // Expiry is strict, so a token whose expiry was set to now by ExpireAll is invalid from then on.
  return found != tokens_.end() && std::chrono::steady_clock::now() < found->second;
}

void OAuthTokenEndpoint::ExpireAll()
{
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& token : tokens_)
  {
    token.second = std::chrono::steady_clock::now();
  }
}

size_t OAuthTokenEndpoint::CountGrants() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return granted_.size();
}

size_t OAuthTokenEndpoint::CountRefusals() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return refusals_;
}

std::vector<std::string> OAuthTokenEndpoint::GetGrantedTokens() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return granted_;
}

bool OAuthTokenEndpoint::CheckClientCredentials(const httplib::Request& request) const
{
  const std::string authorization = request.get_header_value("Authorization");
  // Only the exact, case-sensitive "Basic " prefix is accepted; a shorter header fails the
  // comparison.
  if (authorization.compare(0, 6, "Basic ") != 0)
  {
    return false;
  }
  const std::string credentials = DecodeBase64(authorization.substr(6));
  const size_t colon = credentials.find(':');
  if (colon == std::string::npos)
  {
    return false;
  }
  // Both form-encoded before Base64
  const std::string id = httplib::detail::decode_url(credentials.substr(0, colon), true);
  const std::string secret = httplib::detail::decode_url(credentials.substr(colon + 1), true);
  // Decoding happens outside the lock, and only the map lookup is guarded.
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = clients_.find(id);
  return found != clients_.end() && found->second == secret;
}

bool OAuthTokenEndpoint::CheckAssertion(const std::string& assertion) const
{
  const size_t dot1 = assertion.find('.');
  // Fewer than two dots rejects the assertion; anything after the second dot is treated as the
  // signature.
  const size_t dot2 = (dot1 == std::string::npos ? dot1 : assertion.find('.', dot1 + 1));
  if (dot2 == std::string::npos)
  {
    return false;
  }

  Json::Value header;
  Json::Value claims;
  if (!ParseJson(header, DecodeBase64Url(assertion.substr(0, dot1))) ||
      !ParseJson(claims, DecodeBase64Url(assertion.substr(dot1 + 1, dot2 - dot1 - 1))) ||
      header["alg"].asString() != "RS256" || !claims["iss"].isString() || !claims["exp"].isIntegral() ||
      claims["aud"].asString() != GetUrl())
  {
    return false;
  }

  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // "exp" is Unix seconds, compared with the system clock, unlike the steady clock used for
  // granted tokens.
  if (claims["exp"].asInt64() <= now)
  {
    return false;
  }

  std::string publicKey;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = serviceAccounts_.find(claims["iss"].asString());
    if (found == serviceAccounts_.end())
    {
      return false;
    }
    // The key is copied so that signature verification runs without holding the mutex.
    publicKey = found->second;
  }
  // The signed data is the header and payload with the dot between them, everything before the
  // second dot.
  return VerifyRs256(publicKey, assertion.substr(0, dot2), DecodeBase64Url(assertion.substr(dot2 + 1)));
}

void OAuthTokenEndpoint::Handle(const httplib::Request& request, httplib::Response& response)
{
  const std::string grant = request.get_param_value("grant_type");
  // Only the check matching grant_type runs. Any other or missing grant_type is refused.
  const bool granted = (grant == "client_credentials" && CheckClientCredentials(request)) ||
                       (grant == JWT_BEARER && CheckAssertion(request.get_param_value("assertion")));

  if (!granted)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    refusals_++;
    // A failed client_credentials request gets 401 invalid_client; every other refusal gets 400
    // invalid_grant.
    response.status = (grant == "client_credentials" ? 401 : 400);
    response.set_content(
        grant == "client_credentials" ? R"({"error": "invalid_client"})" : R"({"error": "invalid_grant"})",
        "application/json");
    return;
  }

  const std::string token = MakeRandomToken();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tokens_[token] = std::chrono::steady_clock::now() + std::chrono::seconds(LIFETIME_SECONDS);
    // granted_ is never cleared or shortened, so CountGrants counts every grant since
    // construction, including tokens that have expired.
    granted_.push_back(token);
  }

  Json::Value answer;
  answer["access_token"] = token;
  answer["token_type"] = "Bearer";
  answer["expires_in"] = LIFETIME_SECONDS;
  response.set_content(Json::writeString(Json::StreamWriterBuilder(), answer), "application/json");
}
}  // namespace ZenbarIntegration
