// The services of the plug-in interface, one function each; the table that
// maps a service number to its function is PluginManager::InvokeService.

#include "Host/Sources/LoadedPlugin.h"

#include "Host/Logging/HostLog.h"
#include "Host/Sources/JsonTools.h"
#include "Host/Sources/UriTools.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

namespace VelkarnHost
{
namespace
{
// Returns a NUL-terminated copy of "text" in memory from malloc, or null when that allocation
// fails; each caller below turns null into NotEnoughMemory.
char* CopyText(const std::string& text)
{
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr)
  {
    std::memcpy(copy, text.c_str(), text.size() + 1);
  }
  return copy;
}

// Clears "target" before any check, so on every return it is either empty (null data, size 0) or
// owns a malloc'd copy of "content"; empty content gives an empty buffer and Success.
VelkarnPluginErrorCode FillBuffer(VelkarnPluginMemoryBuffer& target, const std::string& content)
{
  target.data = nullptr;
  target.size = 0;
  if (content.empty())
  {
    return VelkarnPluginErrorCode_Success;
  }
  // The buffer's size is a uint32_t, so content of 4 GiB or more cannot be described and is
  // reported as NotEnoughMemory.
  if (content.size() > std::numeric_limits<uint32_t>::max())
  {
    return VelkarnPluginErrorCode_NotEnoughMemory;
  }
  target.data = std::malloc(content.size());
  if (target.data == nullptr)
  {
    return VelkarnPluginErrorCode_NotEnoughMemory;
  }
  std::memcpy(target.data, content.data(), content.size());
  target.size = static_cast<uint32_t>(content.size());
  return VelkarnPluginErrorCode_Success;
}

// Relies on Get through Delete being one contiguous range of the enum; a plug-in may pass any
// integer here.
bool IsValidMethod(VelkarnPluginHttpMethod method)
{
  return method >= VelkarnPluginHttpMethod_Get && method <= VelkarnPluginHttpMethod_Delete;
}

// A handler answers once: false, with a warning, when it already did.
bool ClaimAnswer(VelkarnPluginRestOutput& output)
{
  if (output.answered)
  {
    LogWarning("plug-in \"" + output.pluginName + "\" answered twice to " + output.uri +
               "; only the first answer is sent");
    return false;
  }
  output.answered = true;
  return true;
}

// A bodiless answer with "status" (and "Allow" when given).
VelkarnPluginErrorCode AnswerStatus(VelkarnPluginRestOutput* output, uint16_t status,
                                    const std::string& allowed)
{
  if (output == nullptr)
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  if (!ClaimAnswer(*output))
  {
    return VelkarnPluginErrorCode_BadSequenceOfCalls;
  }
  // Starts from a default RestAnswer, so no body, content type, header or file set earlier
  // survives into the bodiless answer.
  output->answer = RestAnswer();
  output->answer.status = status;
  if (!allowed.empty())
  {
    output->answer.headers.emplace_back("Allow", allowed);
  }
  return VelkarnPluginErrorCode_Success;
}

VelkarnPluginErrorCode AnswerWithBody(VelkarnPluginRestOutput* output, uint16_t status, const void* body,
                                      uint32_t size, const char* mimeType)
{
  // A null body is accepted only together with size 0, which sends an empty body.
  if (output == nullptr || (body == nullptr && size > 0))
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  if (!ClaimAnswer(*output))
  {
    return VelkarnPluginErrorCode_BadSequenceOfCalls;
  }
  // Only status, content type and body are written here; other fields of output->answer are left
  // as they are.
  output->answer.status = status;
  output->answer.contentType = mimeType != nullptr ? mimeType : "application/octet-stream";
  output->answer.body.assign(static_cast<const char*>(body), size);
  return VelkarnPluginErrorCode_Success;
}

// The transport failure of the last outgoing request made on this thread,
// for VelkarnPluginService_GetLastHttpFailure: a plug-in's outgoing call is
// synchronous on its own thread, so the answer is always its own.
thread_local VelkarnPluginHttpFailure lastHttpFailure_ = VelkarnPluginHttpFailure_None;

// The headers (compact JSON) and body of the last outgoing request made on
// this thread when its status was not 2xx, for
// VelkarnPluginService_GetLastHttpRefusal: a refusal that explains itself
// (a STOW-RS 409, a Retry-After) is read after the call that failed.
thread_local std::string lastRefusalHeaders_;
thread_local std::string lastRefusalBody_;
}  // namespace

// An unknown severity logs nothing and returns ParameterOutOfRange.
VelkarnPluginErrorCode PluginManager::WriteHostLog(LoadedPlugin&, const _VelkarnPluginWriteHostLog& p)
{
  if (p.message == nullptr)
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  switch (p.severity)
  {
    case VelkarnPluginLogSeverity_Error:
      LogError(p.message);
      return VelkarnPluginErrorCode_Success;
    case VelkarnPluginLogSeverity_Warning:
      LogWarning(p.message);
      return VelkarnPluginErrorCode_Success;
    case VelkarnPluginLogSeverity_Info:
      LogInfo(p.message);
      return VelkarnPluginErrorCode_Success;
    case VelkarnPluginLogSeverity_Notice:
      LogNotice(p.message);
      return VelkarnPluginErrorCode_Success;
    default:
      return VelkarnPluginErrorCode_ParameterOutOfRange;
  }
}

// Sets information on the calling plug-in, or on another loaded plug-in named by p.pluginName; the
// exclusive lock covers both the lookup and the write.
VelkarnPluginErrorCode PluginManager::SetPluginInfo(LoadedPlugin& plugin,
                                                    const _VelkarnPluginSetPluginInfo& p)
{
  if (p.value == nullptr)
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  std::unique_lock<std::shared_mutex> lock(mutex_);
  LoadedPlugin* target = &plugin;
  // A null name, or the caller's own name, targets the caller without a search.
  if (p.pluginName != nullptr && plugin.name != p.pluginName)
  {
    target = nullptr;
    // The loop does not stop at a match, so if two plug-ins share a name the last one in plugins_
    // is the one changed.
    for (auto& other : plugins_)
    {
      if (other->name == p.pluginName)
      {
        target = other.get();
      }
    }
    if (target == nullptr)
    {
      return VelkarnPluginErrorCode_InexistentItem;
    }
  }
  switch (p.kind)
  {
    case VelkarnPluginInfoKind_Description:
      target->description = p.value;
      return VelkarnPluginErrorCode_Success;
    case VelkarnPluginInfoKind_RootUri:
      target->rootUri = p.value;
      return VelkarnPluginErrorCode_Success;
    case VelkarnPluginInfoKind_ExplorerScript:
      target->explorerScript = p.value;
      return VelkarnPluginErrorCode_Success;
    default:
      return VelkarnPluginErrorCode_ParameterOutOfRange;
  }
}

// A missing property gives p.defaultValue, or an empty string when that is null; either way the
// result is a malloc'd copy.
VelkarnPluginErrorCode PluginManager::ReadGlobalProperty(LoadedPlugin&,
                                                         const _VelkarnPluginReadGlobalProperty& p)
{
  if (p.result == nullptr)
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  std::string value;
  if (!index_.LookupGlobalProperty(p.property, value))
  {
    value = p.defaultValue != nullptr ? p.defaultValue : "";
  }
  *p.result = CopyText(value);
  return *p.result != nullptr ? VelkarnPluginErrorCode_Success : VelkarnPluginErrorCode_NotEnoughMemory;
}

VelkarnPluginErrorCode PluginManager::WriteGlobalProperty(LoadedPlugin&,
                                                          const _VelkarnPluginWriteGlobalProperty& p)
{
  if (p.value == nullptr)
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  index_.SetGlobalProperty(p.property, p.value);
  return VelkarnPluginErrorCode_Success;
}

// Hands the plug-in a malloc'd copy of the configuration's raw text, not a parsed form.
VelkarnPluginErrorCode PluginManager::ReadHostConfiguration(LoadedPlugin&,
                                                            const _VelkarnPluginReadHostConfiguration& p)
{
  if (p.result == nullptr)
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  *p.result = CopyText(configuration_.rawText);
  return *p.result != nullptr ? VelkarnPluginErrorCode_Success : VelkarnPluginErrorCode_NotEnoughMemory;
}

// lastHttpFailure_ is thread_local, so this reports the last PerformRemoteHttp made on the calling
// thread.
VelkarnPluginErrorCode PluginManager::GetLastHttpFailure(LoadedPlugin&,
                                                         const _VelkarnPluginGetLastHttpFailure& p)
{
  if (p.failure == nullptr)
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  *p.failure = lastHttpFailure_;
  return VelkarnPluginErrorCode_Success;
}

// The stored refusal is copied, not moved, so it can be read again until the next outgoing request
// on this thread clears it; it is empty after a success or a transport failure.
VelkarnPluginErrorCode PluginManager::GetLastHttpRefusal(LoadedPlugin&,
                                                         const _VelkarnPluginGetLastHttpRefusal& p)
{
  if (p.answerBody == nullptr || p.answerHeaders == nullptr)
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  *p.answerBody = VelkarnPluginMemoryBuffer{nullptr, 0};
  *p.answerHeaders = VelkarnPluginMemoryBuffer{nullptr, 0};
  // Headers are filled first; if the body then fails, the headers buffer is freed so that on
  // failure the caller owns no memory.
  VelkarnPluginErrorCode filled = FillBuffer(*p.answerHeaders, lastRefusalHeaders_);
  if (filled == VelkarnPluginErrorCode_Success)
  {
    filled = FillBuffer(*p.answerBody, lastRefusalBody_);
  }
  if (filled != VelkarnPluginErrorCode_Success)
  {
    std::free(p.answerHeaders->data);
    *p.answerHeaders = VelkarnPluginMemoryBuffer{nullptr, 0};
  }
  return filled;
}

// No duplicate check: registering the same callback twice appends it twice.
VelkarnPluginErrorCode PluginManager::RegisterChangeListener(LoadedPlugin& plugin,
                                                             const _VelkarnPluginRegisterChangeListener& p)
{
  if (p.callback == nullptr)
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  std::unique_lock<std::shared_mutex> lock(mutex_);
  listeners_.push_back(Listener{p.callback, &plugin});
  return VelkarnPluginErrorCode_Success;
}

// The expression is compiled before mutex_ is taken, so a bad one is logged and refused as
// ParameterOutOfRange without touching routes_; routes are kept in registration order.
VelkarnPluginErrorCode PluginManager::RegisterRoute(LoadedPlugin& plugin,
                                                    const _VelkarnPluginRegisterRoute& p)
{
  if (p.pathRegularExpression == nullptr || p.callback == nullptr)
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  Route route;
  try
  {
    route.expression =
        std::make_shared<RouteExpression>(RouteExpression{boost::regex(p.pathRegularExpression)});
  }
  catch (const boost::regex_error& e)
  {
    LogError("plug-in \"" + plugin.name + "\" registered a bad route expression \"" +
             p.pathRegularExpression + "\": " + e.what());
    return VelkarnPluginErrorCode_ParameterOutOfRange;
  }
  route.source = p.pathRegularExpression;
  route.callback = p.callback;
  route.plugin = &plugin;
  std::unique_lock<std::shared_mutex> lock(mutex_);
  routes_.push_back(std::move(route));
  return VelkarnPluginErrorCode_Success;
}

// The status is always 200; SendAnswerWithStatus picks another.
VelkarnPluginErrorCode PluginManager::SendAnswer(LoadedPlugin&, const _VelkarnPluginSendAnswer& p)
{
  return AnswerWithBody(p.output, 200, p.answer, p.answerSize, p.mimeType);
}

VelkarnPluginErrorCode PluginManager::SendAnswerWithStatus(LoadedPlugin&,
                                                           const _VelkarnPluginSendAnswerWithStatus& p)
{
  // Answers with a body take 200 to 599; informational 1xx statuses are refused here but allowed
  // by SendStatus.
  if (p.status < 200 || p.status > 599)
  {
    return VelkarnPluginErrorCode_ParameterOutOfRange;
  }
  return AnswerWithBody(p.output, p.status, p.answer, p.answerSize, p.mimeType);
}

VelkarnPluginErrorCode PluginManager::SendStatus(LoadedPlugin&, const _VelkarnPluginSendStatus& p)
{
  if (p.status < 100 || p.status > 599)
  {
    return VelkarnPluginErrorCode_ParameterOutOfRange;
  }
  return AnswerStatus(p.output, p.status, "");
}

VelkarnPluginErrorCode PluginManager::RefuseMethod(LoadedPlugin&, const _VelkarnPluginRefuseMethod& p)
{
  // The list goes into the Allow header as given; an empty string sends a 405 with no Allow
  // header, since AnswerStatus skips empty values.
  if (p.allowedMethods == nullptr)
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  return AnswerStatus(p.output, 405, p.allowedMethods);
}

// An empty function: the request cannot be cancelled.
VelkarnPluginErrorCode PluginManager::CallRemoteHttp(LoadedPlugin&,
                                                     const _VelkarnPluginCallRemoteHttp& parameters)
{
  return PerformRemoteHttp(parameters, nullptr);
}

VelkarnPluginErrorCode PluginManager::CallRemoteHttpCancellable(
    LoadedPlugin&, const _VelkarnPluginCallRemoteHttpCancellable& parameters)
{
  if (parameters.request == nullptr || parameters.isCancelled == nullptr)
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  const VelkarnPluginIsCancelledCallback isCancelled = parameters.isCancelled;
  void* payload = parameters.payload;
  // The plug-in's callback answers with an integer; any nonzero value means cancelled.
  return PerformRemoteHttp(*parameters.request, [isCancelled, payload] { return isCancelled(payload) != 0; });
}

VelkarnPluginErrorCode PluginManager::PerformRemoteHttp(const _VelkarnPluginCallRemoteHttp& parameters,
                                                        const std::function<bool()>& isCancelled)
{
  // The thread's failure and refusal are reset before the null checks, so even an early
  // NullPointer return leaves nothing from an older request to be read.
  lastHttpFailure_ = VelkarnPluginHttpFailure_None;
  lastRefusalHeaders_.clear();
  // Swapping with an empty string releases the body's capacity, which clear() would keep on the
  // thread.
  std::string().swap(lastRefusalBody_);
  if (parameters.answerBody == nullptr || parameters.answerHeaders == nullptr ||
      parameters.httpStatus == nullptr)
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  *parameters.answerBody = VelkarnPluginMemoryBuffer{nullptr, 0};
  *parameters.answerHeaders = VelkarnPluginMemoryBuffer{nullptr, 0};

  OutgoingHttpAnswer answer;
  const VelkarnPluginErrorCode code = http_.Perform(parameters, answer, isCancelled);
  // The failure kind and status are stored before "code" is checked, so they are set even when the
  // request fails.
  lastHttpFailure_ = answer.transportFailure;
  *parameters.httpStatus = answer.status;

  // Headers become one JSON object; a header name that appears twice keeps only its last value.
  Json::Value headers(Json::objectValue);
  for (const auto& header : answer.headers)
  {
    headers[header.first] = header.second;
  }
  if (code != VelkarnPluginErrorCode_Success)
  {
    // The refusal is kept only when the server answered: a transport failure or a zero status
    // stores nothing.
    if (answer.transportFailure == VelkarnPluginHttpFailure_None && answer.status != 0)
    {
      lastRefusalHeaders_ = ToCompactJson(headers);
      // The body is swapped in rather than copied, since "answer" is not used after returning.
      lastRefusalBody_.swap(answer.body);
    }
    return code;
  }

  // Same order and rollback as GetLastHttpRefusal: headers, then body, and the headers are freed
  // if either fails.
  VelkarnPluginErrorCode filled = FillBuffer(*parameters.answerHeaders, ToCompactJson(headers));
  if (filled == VelkarnPluginErrorCode_Success)
  {
    filled = FillBuffer(*parameters.answerBody, answer.body);
  }
  if (filled != VelkarnPluginErrorCode_Success)
  {
    std::free(parameters.answerHeaders->data);
    *parameters.answerHeaders = VelkarnPluginMemoryBuffer{nullptr, 0};
  }
  return filled;
}

VelkarnPluginErrorCode PluginManager::CallHostRest(LoadedPlugin&,
                                                   const _VelkarnPluginCallHostRest& parameters)
{
  if (parameters.target == nullptr || parameters.uri == nullptr ||
      (parameters.body == nullptr && parameters.bodySize > 0) ||
      (parameters.headersCount > 0 &&
       (parameters.headersKeys == nullptr || parameters.headersValues == nullptr)))
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  *parameters.target = VelkarnPluginMemoryBuffer{nullptr, 0};
  if (!IsValidMethod(parameters.method))
  {
    return VelkarnPluginErrorCode_ParameterOutOfRange;
  }

  RestRequest request;
  // Marks the request as coming from a plug-in; clientAddress stays empty.
  request.internal = true;
  request.method = parameters.method;
  SplitUri(parameters.uri, request.uri, request.getArguments);
  if (parameters.bodySize > 0)
  {
    request.body.assign(static_cast<const char*>(parameters.body), parameters.bodySize);
  }
  for (uint32_t i = 0; i < parameters.headersCount; i++)
  {
    // A header with a null name or value is skipped without an error.
    if (parameters.headersKeys[i] != nullptr && parameters.headersValues[i] != nullptr)
    {
      // Names are lower-cased as RestRequest::headers expects; a repeated name keeps its last
      // value.
      request.headers[ToLowerAscii(parameters.headersKeys[i])] = parameters.headersValues[i];
    }
  }

  RestAnswer answer;
  const VelkarnPluginErrorCode code = restCall_(request, parameters.throughPlugins != 0, answer);
  if (code != VelkarnPluginErrorCode_Success)
  {
    return code;
  }
  // Only the answer's body reaches the plug-in; its status, content type and headers are dropped.
  return FillBuffer(*parameters.target, answer.body);
}
}  // namespace VelkarnHost
