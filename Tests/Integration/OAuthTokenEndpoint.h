#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib
{
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace ZenbarIntegration
{
// A small OAuth 2.0 token endpoint: a real HTTPS server on a loopback port of
// its own ("https://127.0.0.1:<port>/token"), with a certificate that names
// 127.0.0.1. It grants tokens for the client credentials grant (the client
// ID and secret in HTTP Basic authorization) and for the JWT bearer grant (a
// JWT signed RS256 that it verifies with the public key of the registered
// service account, whose "exp" must be to come and whose "aud" must be its
// own URL). Every token it grants is random, valid for the lifetime it
// announces, and can be made to expire early (ExpireAll). Thread-safe.
class OAuthTokenEndpoint
{
public:
  // Listens at once. Throws std::runtime_error when it cannot.
  OAuthTokenEndpoint(const std::string& certificateFile, const std::string& privateKeyFile);
  ~OAuthTokenEndpoint();

  OAuthTokenEndpoint(const OAuthTokenEndpoint&) = delete;
  OAuthTokenEndpoint& operator=(const OAuthTokenEndpoint&) = delete;

  std::string GetUrl() const;

  void RegisterClient(const std::string& clientId, const std::string& clientSecret);

  // "publicKeyPem": the public key of the account's key pair.
  void RegisterServiceAccount(const std::string& clientEmail, const std::string& publicKeyPem);

  // True while "token" is a token it granted and that has not expired.
  bool IsValid(const std::string& token) const;

  // Every token granted so far expires now, though it announced a longer life.
  void ExpireAll();

  // Tokens granted, and requests refused, since the start.
  size_t CountGrants() const;
  size_t CountRefusals() const;

  // Every token granted so far.
  std::vector<std::string> GetGrantedTokens() const;

private:
  void Handle(const httplib::Request& request, httplib::Response& response);
  bool CheckClientCredentials(const httplib::Request& request) const;
  bool CheckAssertion(const std::string& assertion) const;

  uint16_t port_ = 0;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::map<std::string, std::string> clients_;                           // ID -> secret
  std::map<std::string, std::string> serviceAccounts_;                   // e-mail -> public key
  std::map<std::string, std::chrono::steady_clock::time_point> tokens_;  // -> expiry
  std::vector<std::string> granted_;
  size_t refusals_ = 0;
};
}  // namespace ZenbarIntegration
