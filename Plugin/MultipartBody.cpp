/*
 * Builds a multipart body of DICOM parts in a chunked buffer and sends it as one POST.
 * AddDicomPart appends each part, and PreparePost closes the body and hands it to an HttpClient,
 * so parts go in before the POST is prepared. Post runs PreparePost on a local client and performs
 * the request, either directly or through the authentication's Execute. It then reads the status
 * and transport failure from that same client.
 */
#include "Plugin/MultipartBody.h"

#include "HostAccess/HttpClient.h"
#include "Plugin/HttpHelpers.h"
#include "Plugin/RequestAuthentication.h"
#include "VelkarnFramework/Sources/Toolbox.h"

#include <cstring>

namespace
{
const char* const CRLF = "\r\n";
const char* const CONTENT_LENGTH = "Content-Length: ";
const char* const CONTENT_TYPE = "Content-Type: application/dicom";
}  // namespace

// Each body draws its boundary once, and every part delimiter and the closing delimiter reuse it.
MultipartBody::MultipartBody() : boundary_(Velkarn::Toolbox::GenerateUuid()) {}

void MultipartBody::AddDicomPart(const std::string& headerLines, const std::string& dicom)
{
  // Piece by piece: the short pieces land in the buffer's pending area
  // without building a temporary string for each part's headers.
  buffer_.AddChunk("--", 2);
  buffer_.AddChunk(boundary_);
  buffer_.AddChunk(CRLF, 2);
  buffer_.AddChunk(headerLines);
  buffer_.AddChunk(CONTENT_LENGTH, strlen(CONTENT_LENGTH));
  // The length counts the DICOM bytes only: 1024 bytes give "Content-Length: 1024".
  buffer_.AddChunk(std::to_string(dicom.size()));
  buffer_.AddChunk(CRLF, 2);
  buffer_.AddChunk(CONTENT_TYPE, strlen(CONTENT_TYPE));
  buffer_.AddChunk(CRLF, 2);
  // The second CRLF leaves a blank line, which ends the part's headers.
  buffer_.AddChunk(CRLF, 2);
  buffer_.AddChunk(dicom);
  // This CRLF puts the next "--" delimiter, of a part or of the close, at the start of its own
  // line.
  buffer_.AddChunk(CRLF, 2);
}

void MultipartBody::Close(std::string& target)
{
  buffer_.AddChunk("--", 2);
  buffer_.AddChunk(boundary_);
  buffer_.AddChunk("--", 2);
  buffer_.Flatten(target);
}

void MultipartBody::PreparePost(VelkarnPlugins::HttpClient& client, const std::string& url,
                                const std::string& mediaType,
                                const std::map<std::string, std::string>& protocolHeaders,
                                const std::map<std::string, std::string>& configuredHeaders,
                                const std::function<bool()>& isCancelled)
{
  std::string body;
  // Closing here makes preparing the POST the step that ends the body.
  Close(body);

  client.SetMethod(VelkarnPluginHttpMethod_Post);
  client.SetCancellation(isCancelled);
  client.SetUrl(url);
  client.SwapBody(body);
  client.AddHeader("Content-Type", mediaType + "; boundary=" + boundary_);
  client.AddHeader("Expect", "");
  AddHttpHeaders(client, protocolHeaders);
  AddHttpHeaders(client, configuredHeaders);
}

bool MultipartBody::Post(Json::Value& answer, uint16_t& httpStatus,
                         VelkarnPluginHttpFailure& transportFailure, const std::string& url,
                         const std::string& mediaType,
                         const std::map<std::string, std::string>& protocolHeaders,
                         const std::map<std::string, std::string>& configuredHeaders,
                         const std::function<bool()>& isCancelled, RequestAuthentication* authentication)
{
  VelkarnPlugins::HttpClient client;
  PreparePost(client, url, mediaType, protocolHeaders, configuredHeaders, isCancelled);
  // The lambda captures by reference, which holds because it only runs within this call, while
  // client and answer exist.
  const std::function<bool()> perform = [&answer, &client]() { return ExecuteHttpClient(answer, client); };
  const bool answered =
      (authentication == nullptr ? perform() : authentication->Execute(client, perform, isCancelled));
  // Both are read however the request ran, including when answered is false.
  httpStatus = client.GetHttpStatus();
  transportFailure = client.GetTransportFailure();
  return answered;
}
