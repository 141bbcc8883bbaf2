#pragma once

#include "HostAccess/HttpClient.h"
#include "Plugin/AccessTokenCache.h"
#include "Plugin/AccessTokenSource.h"
#include "Plugin/AuthenticationFailure.h"
#include "Plugin/ClientCertificateFiles.h"

#include <boost/noncopyable.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>

// What a transfer client adds to each request of a destination beyond its
// fixed headers: an access token in "Authorization" (taken from the cache,
// or obtained from the token endpoint) and the client certificate. Made from
// the record's authentication settings for one client; used by that client's
// thread only.
class RequestAuthentication : public boost::noncopyable
{
public:
  // Raises as AccessTokenSource::Create does.
  explicit RequestAuthentication(const std::map<std::string, std::string>& settings,
                                 AccessTokenCache& cache = AccessTokenCache::GetProcessCache());

  // Authenticates "client", then runs "perform" (which executes it and
  // returns whether a usable answer came). When the destination answers 401
  // to a token that came from the cache, the token is forgotten, a new one
  // obtained, and "perform" runs once more. Returns what "perform" returned
  // last; false without running it when the token or the certificate could
  // not be had, GetFailure() then saying why. "isCancelled" is also handed
  // to the token request.
  bool Execute(VelkarnPlugins::HttpClient& client, const std::function<bool()>& perform,
               const std::function<bool()>& isCancelled);

  // Why the last Execute did not send its request; IsFailure() false when
  // it did.
  const AuthenticationFailure& GetFailure() const { return failure_; }

private:
  // The token to use into "token"; "fromCache" tells whether it came from
  // the cache. False with failure_ set.
  bool GetToken(std::string& token, bool& fromCache, const std::function<bool()>& isCancelled);

  bool ApplyCertificate(VelkarnPlugins::HttpClient& client);

  AccessTokenCache& cache_;
  std::unique_ptr<AccessTokenSource> source_;  // null: no token
  std::string certificatePem_;                 // empty: no client certificate
  std::string keyPem_;
  std::unique_ptr<ClientCertificateFiles> certificateFiles_;  // written on first use
  AuthenticationFailure failure_;
};
