#include "HostAccess/HttpClient.h"

#include "HostAccess/ErrorCodes.h"
#include "HostAccess/JsonText.h"
#include "HostAccess/MemoryBuffer.h"
#include "HostAccess/PluginContext.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <atomic>
#include <functional>
#include <limits>
#include <list>
#include <vector>

namespace VelkarnPlugins
{
namespace
{
const char* NullIfEmpty(const std::string& text)
{
  return text.empty() ? nullptr : text.c_str();
}

// Asked on the thread that made the request, right after it: the host keeps
// the answer per thread.
VelkarnPluginHttpFailure ReadLastTransportFailure(VelkarnPluginContext* context)
{
  VelkarnPluginHttpFailure failure = VelkarnPluginHttpFailure_None;
  _VelkarnPluginGetLastHttpFailure parameters{};
  parameters.failure = &failure;
  if (context->InvokeService(context, VelkarnPluginService_GetLastHttpFailure, &parameters) !=
      VelkarnPluginErrorCode_Success)
  {
    return VelkarnPluginHttpFailure_None;  // A host that cannot tell
  }
  return failure;
}

// Whether the host offers cancellable requests: cleared at the first refusal
// of an older host, which then gets plain requests.
std::atomic<bool> hostCancelsRequests_(true);

int32_t AskIsCancelled(void* payload)
{
  // Called by the host in the middle of its request: nothing may escape.
  try
  {
    return (*static_cast<const std::function<bool()>*>(payload))() ? 1 : 0;
  }
  catch (...)
  {
    return 0;
  }
}

VelkarnPluginErrorCode CallRemoteHttp(VelkarnPluginContext* context,
                                      const _VelkarnPluginCallRemoteHttp& request,
                                      const std::function<bool()>& isCancelled)
{
  if (isCancelled && hostCancelsRequests_)
  {
    _VelkarnPluginCallRemoteHttpCancellable parameters{};
    parameters.request = &request;
    parameters.isCancelled = AskIsCancelled;
    parameters.payload = const_cast<std::function<bool()>*>(&isCancelled);
    const VelkarnPluginErrorCode code =
        context->InvokeService(context, VelkarnPluginService_CallRemoteHttpCancellable, &parameters);
    if (code != VelkarnPluginErrorCode_UnknownPluginService)
    {
      return code;
    }
    hostCancelsRequests_ = false;
  }
  return context->InvokeService(context, VelkarnPluginService_CallRemoteHttp, &request);
}

// Turns the host's JSON object of strings into "target"; false for any other
// shape.
bool ReadAnswerHeaders(HttpClient::HttpHeaders& target, const MemoryBuffer& buffer)
{
  target.clear();
  Json::Value headers;
  buffer.ToJson(headers);
  if (headers.type() != Json::objectValue)
  {
    return false;
  }
  for (const std::string& name : headers.getMemberNames())
  {
    const Json::Value& value = headers[name];
    if (value.type() != Json::stringValue)
    {
      return false;
    }
    target[name] = value.asString();
  }
  return true;
}

// The headers and body of the refusal that the last request of this thread
// got. A host that cannot tell leaves both empty.
void ReadLastRefusal(VelkarnPluginContext* context, HttpClient::HttpHeaders& headers, std::string& body)
{
  headers.clear();
  body.clear();
  MemoryBuffer bodyBuffer;
  MemoryBuffer headersBuffer;
  _VelkarnPluginGetLastHttpRefusal parameters{};
  parameters.answerBody = bodyBuffer.GetTarget();
  parameters.answerHeaders = headersBuffer.GetTarget();
  if (context->InvokeService(context, VelkarnPluginService_GetLastHttpRefusal, &parameters) !=
      VelkarnPluginErrorCode_Success)
  {
    return;
  }
  if (headersBuffer.GetSize() != 0 && !ReadAnswerHeaders(headers, headersBuffer))
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_InternalError);
  }
  bodyBuffer.ToString(body);
}
}  // namespace

HttpClient::HttpClient()
    : httpStatus_(0),
      transportFailure_(VelkarnPluginHttpFailure_None),
      method_(VelkarnPluginHttpMethod_Get),
      timeout_(0),
      pkcs11_(false),
      chunkedBody_(nullptr)
{
}

void HttpClient::AddHeaders(const HttpHeaders& headers)
{
  for (const auto& header : headers)
  {
    headers_[header.first] = header.second;
  }
}

void HttpClient::SetCredentials(const std::string& username, const std::string& password)
{
  username_ = username;
  password_ = password;
}

void HttpClient::SetCertificate(const std::string& certificateFile, const std::string& keyFile,
                                const std::string& keyPassword)
{
  certificateFile_ = certificateFile;
  certificateKeyFile_ = keyFile;
  certificateKeyPassword_ = keyPassword;
}

void HttpClient::ClearCertificate()
{
  certificateFile_.clear();
  certificateKeyFile_.clear();
  certificateKeyPassword_.clear();
}

void HttpClient::SetBody(const std::string& body)
{
  fullBody_ = body;
  chunkedBody_ = nullptr;
}

void HttpClient::SwapBody(std::string& body)
{
  fullBody_.swap(body);
  chunkedBody_ = nullptr;
}

void HttpClient::SetBody(IRequestBody& body)
{
  fullBody_.clear();
  chunkedBody_ = &body;
}

void HttpClient::ClearBody()
{
  fullBody_.clear();
  chunkedBody_ = nullptr;
}

void HttpClient::ExecuteWithoutStream(uint16_t& httpStatus, HttpHeaders& answerHeaders,
                                      std::string& answerBody, const std::string& body, bool keepRefusal)
{
  std::vector<const char*> headersKeys;
  std::vector<const char*> headersValues;
  headersKeys.reserve(headers_.size());
  headersValues.reserve(headers_.size());
  for (const auto& header : headers_)
  {
    headersKeys.push_back(header.first.c_str());
    headersValues.push_back(header.second.c_str());
  }

  VelkarnPluginContext* context = GetGlobalContext();

  if (body.size() > std::numeric_limits<uint32_t>::max() ||
      headers_.size() > std::numeric_limits<uint32_t>::max())
  {
    // The host counts on 32 bits: a larger body would be cut silently.
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_NotEnoughMemory);
  }

  // Both owners release whatever the host put in them, on every path.
  MemoryBuffer answerBodyBuffer;
  MemoryBuffer answerHeadersBuffer;

  _VelkarnPluginCallRemoteHttp parameters{};
  parameters.answerBody = answerBodyBuffer.GetTarget();
  parameters.answerHeaders = answerHeadersBuffer.GetTarget();
  parameters.httpStatus = &httpStatus;
  parameters.method = method_;
  parameters.url = url_.c_str();
  parameters.headersCount = static_cast<uint32_t>(headers_.size());
  parameters.headersKeys = headers_.empty() ? nullptr : headersKeys.data();
  parameters.headersValues = headers_.empty() ? nullptr : headersValues.data();
  parameters.body = body.empty() ? nullptr : body.data();
  parameters.bodySize = static_cast<uint32_t>(body.size());
  parameters.username = NullIfEmpty(username_);
  parameters.password = NullIfEmpty(password_);
  parameters.timeout = timeout_;
  parameters.certificateFile = NullIfEmpty(certificateFile_);
  parameters.certificateKeyFile = certificateFile_.empty() ? nullptr : certificateKeyFile_.c_str();
  parameters.certificateKeyPassword = certificateFile_.empty() ? nullptr : certificateKeyPassword_.c_str();
  parameters.pkcs11 = pkcs11_ ? 1 : 0;

  transportFailure_ = VelkarnPluginHttpFailure_None;
  if (isCancelled_ && isCancelled_())
  {
    transportFailure_ = VelkarnPluginHttpFailure_Cancelled;
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_CanceledJob);
  }
  const VelkarnPluginErrorCode code = CallRemoteHttp(context, parameters, isCancelled_);
  if (code != VelkarnPluginErrorCode_Success)
  {
    // A connection lost after the status line (an answer cut short) is no
    // answer either: what came cannot be read, and, as for any transport
    // failure, the destination may answer the next attempt. The status is
    // then 0, so that the failure is not taken for a refusal by the server.
    transportFailure_ = ReadLastTransportFailure(context);
    if (transportFailure_ != VelkarnPluginHttpFailure_None)
    {
      httpStatus = 0;
    }
    else if (keepRefusal && httpStatus != 0 && (httpStatus < 200 || httpStatus >= 300))
    {
      ReadLastRefusal(context, answerHeaders, answerBody);
      return;
    }
    throw Velkarn::VelkarnException(ToFrameworkErrorCode(code));
  }

  Json::Value headers;
  answerHeadersBuffer.ToJson(headers);

  if (headers.type() != Json::objectValue)
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_InternalError);
  }

  answerHeaders.clear();
  for (const std::string& name : headers.getMemberNames())
  {
    const Json::Value& value = headers[name];
    if (value.type() != Json::stringValue)
    {
      throw Velkarn::VelkarnException(Velkarn::ErrorCode_InternalError);
    }
    answerHeaders[name] = value.asString();
  }

  answerBodyBuffer.ToString(answerBody);
}

void HttpClient::Execute(HttpHeaders& answerHeaders, std::string& answerBody)
{
  if (chunkedBody_ == nullptr)
  {
    ExecuteWithoutStream(httpStatus_, answerHeaders, answerBody, fullBody_);
    return;
  }

  std::list<std::string> chunks;
  size_t size = 0;
  std::string chunk;
  while (chunkedBody_->ReadNextChunk(chunk))
  {
    size += chunk.size();
    chunks.push_back(std::move(chunk));
    chunk.clear();
  }

  std::string body;
  body.reserve(size);
  for (const std::string& piece : chunks)
  {
    body.append(piece);
  }
  chunks.clear();

  ExecuteWithoutStream(httpStatus_, answerHeaders, answerBody, body);
}

void HttpClient::ExecuteAnyStatus(HttpHeaders& answerHeaders, std::string& answerBody)
{
  if (chunkedBody_ != nullptr)
  {
    // Not needed by any caller: the protocols that read refusals send whole bodies.
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_NotImplemented);
  }
  ExecuteWithoutStream(httpStatus_, answerHeaders, answerBody, fullBody_, true);
}

void HttpClient::Execute(HttpHeaders& answerHeaders, Json::Value& answerBody)
{
  std::string body;
  Execute(answerHeaders, body);

  if (!JsonText::Parse(answerBody, body.data(), body.size()))
  {
    LogError("Cannot convert HTTP answer body to JSON");
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadFileFormat);
  }
}

void HttpClient::Execute(IAnswer& answer)
{
  HttpHeaders headers;
  std::string body;
  Execute(headers, body);

  for (const auto& header : headers)
  {
    answer.AddHeader(header.first, header.second);
  }

  if (!body.empty())
  {
    answer.AddChunk(body.data(), body.size());
  }
}

void HttpClient::Execute()
{
  HttpHeaders headers;
  std::string body;
  Execute(headers, body);
}
}  // namespace VelkarnPlugins
