#pragma once

#include "Sdk/VelkarnPluginSdk.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace VelkarnHost
{
struct OutgoingHttpSettings
{
  std::string caCertificates;                    // CA bundle for HTTPS; empty: the system store
  uint32_t defaultTimeoutSeconds = 60;           // for requests whose own timeout is 0
  std::map<std::string, std::string> connectTo;  // "host:port" -> "address:port"
  // "http://[user:password@]host:port": every request goes through this
  // proxy (CONNECT for HTTPS, the destination's certificate still verified);
  // empty: libcurl's defaults.
  std::string proxy;
  // Largest answer body kept; a larger one stops the transfer and is a
  // transport failure (VelkarnPluginHttpFailure_AnswerTooLarge).
  uint64_t maximumAnswerSize = static_cast<uint64_t>(64) << 20;
};

struct OutgoingHttpAnswer
{
  uint16_t status = 0;
  std::map<std::string, std::string> headers;  // names as the server sent them
  std::string body;
  // Why no answer came (VelkarnPluginHttpFailure_None when one did, whatever
  // its status).
  VelkarnPluginHttpFailure transportFailure = VelkarnPluginHttpFailure_None;
};

// "url" fit for a log line: the user name and password that a URL may carry
// before its host ("https://user:secret@host/") become "***".
std::string HideUrlCredentials(const std::string& url);

// Performs outgoing HTTP(S) requests with libcurl. One object may be used from
// several threads at once: each call uses a libcurl handle of its own, taken
// from a pool that the copies of the object share, so connections (and TLS
// sessions) to a destination are reused from one call to the next. An idle
// connection is closed after a minute; a few handles, each with a few
// connections, are kept.
class OutgoingHttpClient
{
public:
  explicit OutgoingHttpClient(const OutgoingHttpSettings& settings);

  // Performs the request the record describes (its answer-buffer fields are
  // not used). 2xx: Success. Transport failure or any other status: a non-zero
  // code, logged with URL (without its credentials) and status; "answer" then
  // holds what was received. A header whose value is empty is not sent and
  // suppresses libcurl's own header of that name. Redirects are not followed,
  // so neither an "Authorization" header nor the credentials ever travel to
  // an origin that the caller did not name: a 3xx answer is a failure. An
  // answer body over "maximumAnswerSize" is a transport failure, with an
  // empty body.
  //
  // "isCancelled" (if set) is asked at least every 50 ms from the start of
  // the request to its end, on the calling thread, whatever the network does;
  // once it answers true the request is abandoned (its connection closed)
  // and the call gives VelkarnPluginErrorCode_CanceledJob with the transport
  // failure VelkarnPluginHttpFailure_Cancelled. So does every request after
  // CancelAll().
  VelkarnPluginErrorCode Perform(const _VelkarnPluginCallRemoteHttp& request, OutgoingHttpAnswer& answer,
                                 const std::function<bool()>& isCancelled = nullptr) const;

  // The host stops: every request in flight on this client or its copies is
  // cancelled within 50 ms, and every later one at once.
  void CancelAll();

private:
  struct SharedState;

  OutgoingHttpSettings settings_;
  std::shared_ptr<SharedState> shared_;  // the pool of libcurl sessions and the stop flag, shared by copies
};
}  // namespace VelkarnHost
