#pragma once

#include "Plugin/AuthenticationFailure.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

// Obtains access tokens from the token endpoint of a destination, through the
// host's outgoing HTTP service (so its proxy, CA bundle and timeouts apply):
// - "client-credentials": the OAuth 2.0 client credentials grant, the client
//   ID and secret in HTTP Basic authorization, with the optional scope;
// - "service-account": a JWT signed RS256 with the key of a service-account
//   key file, exchanged at the key's token URI (JWT bearer grant).
// Holds the credentials of one destination; used by one thread at a time.
class AccessTokenSource
{
public:
  // The authentication settings of a record (ServerConfiguration::
  // GetAuthentication); null when their method needs no token. Raises
  // ErrorCode_BadFileFormat when a stored service-account key does not parse
  // (the configurator checked it before storing).
  static std::unique_ptr<AccessTokenSource> Create(const std::map<std::string, std::string>& settings);

  virtual ~AccessTokenSource() = default;

  // A digest of the method and every credential: the key of the token in
  // the AccessTokenCache. Never the credentials themselves.
  const std::string& GetIdentity() const { return identity_; }

  // Asks the token endpoint for a new token. True with the token and its
  // lifetime (the answer's "expires_in", one hour when the answer does not
  // say); false with "failure" set. "isCancelled" is the request's
  // cancellation (HttpClient::SetCancellation).
  bool Fetch(std::string& token, std::chrono::seconds& lifetime, AuthenticationFailure& failure,
             const std::function<bool()>& isCancelled) const;

protected:
  AccessTokenSource(const std::string& identity, const std::string& tokenUrl, const std::string& refusedWhat);

  // The grant's form fields and headers of the token request; false with
  // "failure" set when the request cannot be made.
  virtual bool PrepareRequest(std::string& body, std::map<std::string, std::string>& headers,
                              AuthenticationFailure& failure) const = 0;

private:
  const std::string identity_;
  const std::string tokenUrl_;
  const std::string refusedWhat_;  // "the client credentials", "the service-account key"
};

// "value" percent-encoded for an application/x-www-form-urlencoded body:
// every byte but the unreserved characters (A-Z a-z 0-9 - . _ ~) as %XX.
// Pure.
std::string EncodeFormValue(const std::string& value);
