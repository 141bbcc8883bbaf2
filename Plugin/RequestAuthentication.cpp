/*
 * Adds a bearer token and a client certificate to a transfer client's request. The token comes
 * from the shared cache, looked up by the source's identity, or from the source's Fetch(), whose
 * result is then stored in the cache with its lifetime. A 401 answer to a cached token makes the
 * cache forget it, and the request is retried once with a fresh token. The certificate PEMs are
 * written to files on first use and reused; failure_ is reset at each Execute() and filled by
 * whichever step fails.
 */
#include "Plugin/RequestAuthentication.h"

#include "Plugin/AuthenticationSettings.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

RequestAuthentication::RequestAuthentication(const std::map<std::string, std::string>& settings,
                                             AccessTokenCache& cache)
    : cache_(cache), source_(AccessTokenSource::Create(settings))
{
  const auto certificate = settings.find(SETTING_CLIENT_CERTIFICATE);
  const auto key = settings.find(SETTING_CLIENT_KEY);
  // Client certificates are used only when both the certificate and the key are set; either one
  // alone leaves certificatePem_ empty.
  if (certificate != settings.end() && key != settings.end())
  {
    certificatePem_ = certificate->second;
    keyPem_ = key->second;
  }
}

bool RequestAuthentication::GetToken(std::string& token, bool& fromCache,
                                     const std::function<bool()>& isCancelled)
{
  fromCache = cache_.Lookup(token, source_->GetIdentity());
  if (fromCache)
  {
    return true;
  }

  std::chrono::seconds lifetime(0);
  // When the fetch fails, Fetch() fills failure_ and nothing is cached.
  if (!source_->Fetch(token, lifetime, failure_, isCancelled))
  {
    return false;
  }
  cache_.Store(source_->GetIdentity(), token, lifetime);
  return true;
}

bool RequestAuthentication::ApplyCertificate(VelkarnPlugins::HttpClient& client)
{
  if (certificatePem_.empty())
  {
    return true;
  }

  // The files are made once per object and reused by later calls. A failure to make them is marked
  // transient, so it may succeed on a later attempt.
  if (certificateFiles_ == nullptr)
  {
    try
    {
      certificateFiles_.reset(new ClientCertificateFiles(certificatePem_, keyPem_));
    }
    catch (const Velkarn::VelkarnException&)
    {
      failure_.reason = "The client certificate cannot be handed to the HTTP client (no temporary file).";
      failure_.transient = true;
      return false;
    }
  }

  client.SetCertificate(certificateFiles_->GetCertificatePath(), certificateFiles_->GetKeyPath(), "");
  return true;
}

bool RequestAuthentication::Execute(VelkarnPlugins::HttpClient& client, const std::function<bool()>& perform,
                                    const std::function<bool()>& isCancelled)
{
  failure_ = AuthenticationFailure();

  if (!ApplyCertificate(client))
  {
    return false;
  }
  if (source_ == nullptr)
  {
    return perform();
  }

  std::string token;
  bool fromCache = false;
  if (!GetToken(token, fromCache, isCancelled))
  {
    return false;
  }

  client.AddHeader("Authorization", "Bearer " + token);
  const bool answered = perform();
  // The retry happens only when "perform" failed with a 401 and the token came from the cache; a
  // freshly fetched token that is refused goes back as is, so there is at most one retry.
  if (answered || client.GetHttpStatus() != 401 || !fromCache)
  {
    return answered;
  }

  // The destination no longer accepts the cached token (revoked, or expired
  // earlier than announced): one new token, one more attempt.
  cache_.Forget(source_->GetIdentity(), token);
  if (!GetToken(token, fromCache, isCancelled))
  {
    return false;
  }
  client.AddHeader("Authorization", "Bearer " + token);
  return perform();
}
