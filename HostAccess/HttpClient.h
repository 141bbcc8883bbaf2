#pragma once

#include "Sdk/VelkarnPluginSdk.h"

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace VelkarnPlugins
{
// One outgoing HTTP request, performed by the host in a single call. Used by
// one thread; several threads may each run their own request at once.
//
// Every Execute form throws ErrorCode_BadSequenceOfCalls without a host
// context; the host's own error code unchanged when its HTTP service fails;
// ErrorCode_InternalError when the answer headers are missing, not a JSON
// object or hold a value that is not a string; ErrorCode_BadFileFormat when
// they do not parse. The host's answer buffers are released on every path;
// the request stays usable. The HTTP status is stored (GetHttpStatus) but
// never examined here.
class HttpClient
{
public:
  typedef std::map<std::string, std::string> HttpHeaders;

  // A body produced chunk by chunk, gathered whole before the call.
  class IRequestBody
  {
  public:
    virtual ~IRequestBody() {}

    // The next chunk into "chunk" and true, or false once exhausted.
    virtual bool ReadNextChunk(std::string& chunk) = 0;
  };

  // Receives the answer: every header, then the body (if not empty) in one chunk.
  class IAnswer
  {
  public:
    virtual ~IAnswer() {}

    virtual void AddHeader(const std::string& key, const std::string& value) = 0;

    virtual void AddChunk(const void* data, size_t size) = 0;
  };

  HttpClient();

  void SetMethod(VelkarnPluginHttpMethod method) { method_ = method; }
  VelkarnPluginHttpMethod GetMethod() const { return method_; }

  void SetUrl(const std::string& url) { url_ = url; }
  const std::string& GetUrl() const { return url_; }

  // Replaces a value already stored under the same (byte-wise) name.
  void AddHeader(const std::string& key, const std::string& value) { headers_[key] = value; }
  void AddHeaders(const HttpHeaders& headers);
  const HttpHeaders& GetHeaders() const { return headers_; }

  // Empty user name: no credentials.
  void SetCredentials(const std::string& username, const std::string& password);

  // Asked by the host while the request runs (at least every 100 ms, on the
  // host's side of the call, from the executing thread) and once before it
  // starts: once it answers true, the request is abandoned and Execute
  // throws ErrorCode_CanceledJob, GetTransportFailure() then telling
  // VelkarnPluginHttpFailure_Cancelled. It must be quick and call no host
  // service. Empty: never cancelled. A host too old to cancel requests runs
  // them to their end.
  void SetCancellation(const std::function<bool()>& isCancelled) { isCancelled_ = isCancelled; }

  // Seconds; 0 lets the host choose.
  void SetTimeout(uint32_t timeout) { timeout_ = timeout; }

  // Empty certificate file: no client certificate.
  void SetCertificate(const std::string& certificateFile, const std::string& keyFile,
                      const std::string& keyPassword);
  // Leaves the PKCS#11 flag as it is.
  void ClearCertificate();

  void SetPkcs11Enabled(bool enabled) { pkcs11_ = enabled; }

  // Copies the body and forgets any streamed body.
  void SetBody(const std::string& body);
  // Exchanges the body with "body" (no copy) and forgets any streamed body.
  void SwapBody(std::string& body);
  // Streamed body: not owned, kept alive by the caller until execution ends.
  void SetBody(IRequestBody& body);
  void ClearBody();

  // Status of the last answer (0 before any, and when no whole answer came:
  // nothing answered, or the connection was lost during the answer).
  uint16_t GetHttpStatus() const { return httpStatus_; }

  // Why the last request got no whole answer, as the host reports it
  // (VelkarnPluginHttpFailure_None after a whole answer of any status, before
  // any request, and with a host too old to tell).
  VelkarnPluginHttpFailure GetTransportFailure() const { return transportFailure_; }

  // "answerHeaders" holds exactly the answer's headers, "answerBody" its body.
  void Execute(HttpHeaders& answerHeaders, std::string& answerBody);

  // As above, except that a whole answer of any status returns normally, its
  // headers and body filled (GetHttpStatus() tells the status): for the
  // protocols whose refusals explain themselves (a STOW-RS 409, a
  // Retry-After). A host too old to hand over a refusal's answer leaves both
  // empty. A transport failure or a cancellation throws as above.
  void ExecuteAnyStatus(HttpHeaders& answerHeaders, std::string& answerBody);

  // As Execute above, then the body parsed as JSON (comments accepted). An empty or
  // unparsable body logs "Cannot convert HTTP answer body to JSON" and throws
  // ErrorCode_BadFileFormat.
  void Execute(HttpHeaders& answerHeaders, Json::Value& answerBody);

  void Execute(IAnswer& answer);

  // Performs the request and discards the answer.
  void Execute();

private:
  // "keepRefusal": an answer whose status is not 2xx fills the headers and
  // body instead of throwing.
  void ExecuteWithoutStream(uint16_t& httpStatus, HttpHeaders& answerHeaders, std::string& answerBody,
                            const std::string& body, bool keepRefusal = false);

  uint16_t httpStatus_;
  VelkarnPluginHttpFailure transportFailure_;
  VelkarnPluginHttpMethod method_;
  std::string url_;
  HttpHeaders headers_;
  std::string username_;
  std::string password_;
  uint32_t timeout_;
  std::string certificateFile_;
  std::string certificateKeyFile_;
  std::string certificateKeyPassword_;
  bool pkcs11_;
  std::string fullBody_;
  IRequestBody* chunkedBody_;
  std::function<bool()> isCancelled_;
};
}  // namespace VelkarnPlugins
