#pragma once

#include "HostAccess/HttpClient.h"
#include "Sdk/VelkarnPluginSdk.h"
#include "VelkarnFramework/Sources/ChunkedBuffer.h"

#include <json/value.h>
#include <boost/noncopyable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class RequestAuthentication;

// The body of one multipart upload of DICOM files, shared by the two batching
// clients. One boundary (a new random UUID) serves every part and the closing
// delimiter; each file is copied once into a ChunkedBuffer, and the whole body
// is flattened once. Used by one thread.
class MultipartBody : public boost::noncopyable
{
public:
  MultipartBody();

  const std::string& GetBoundary() const { return boundary_; }

  // Appends one part: "--" boundary CRLF, then "headerLines" (whole lines,
  // each ending with CRLF; may be empty), "Content-Length: " and the decimal
  // size of "dicom" CRLF, "Content-Type: application/dicom" CRLF, CRLF, the
  // bytes of "dicom" unchanged, CRLF.
  void AddDicomPart(const std::string& headerLines, const std::string& dicom);

  // Appends the closing delimiter "--" boundary "--", with no CRLF after it,
  // and moves the whole body into "target". The buffer is empty afterwards.
  void Close(std::string& target);

  // Closes the body and POSTs it to "url" as "mediaType" with this boundary,
  // with an empty "Expect" and the "protocolHeaders", then the
  // "configuredHeaders" (which override them). Returns what
  // ExecuteHttpClient returns, "answer" holding the parsed answer,
  // "httpStatus" the status of the answer (0 when nothing answered) and
  // "transportFailure" why nothing answered (HttpClient::GetTransportFailure,
  // read on this thread right after the request). "isCancelled" is the
  // request's cancellation (HttpClient::SetCancellation). "authentication"
  // (may be null) authenticates the request (RequestAuthentication::Execute):
  // when it returns false, its GetFailure() may tell that nothing was sent.
  bool Post(Json::Value& answer, uint16_t& httpStatus, VelkarnPluginHttpFailure& transportFailure,
            const std::string& url, const std::string& mediaType,
            const std::map<std::string, std::string>& protocolHeaders,
            const std::map<std::string, std::string>& configuredHeaders,
            const std::function<bool()>& isCancelled, RequestAuthentication* authentication = nullptr);

  // Closes the body and sets up "client" for the POST that Post() makes,
  // without performing it: for the callers that read the whole answer.
  void PreparePost(VelkarnPlugins::HttpClient& client, const std::string& url, const std::string& mediaType,
                   const std::map<std::string, std::string>& protocolHeaders,
                   const std::map<std::string, std::string>& configuredHeaders,
                   const std::function<bool()>& isCancelled);

private:
  std::string boundary_;
  Velkarn::ChunkedBuffer buffer_;
};
