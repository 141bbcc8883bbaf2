// A small plug-in that exercises velkarn-host through the C interface alone,
// so that the host can be proved before the real plug-in exists. Its routes,
// under "/sample/", expose what the host offers:
//   GET  /sample/echo/(.*)/(.*)      method, capture groups, query, headers
//   GET  /sample/order/(.*)          registered before /sample/order/special
//   GET  /sample/order/special       never reached: the route above wins
//   GET  /sample/error/(-?[0-9]+)    returns that error code without answering
//   GET  /sample/answer-twice        sends two answers
//   GET  /sample/no-answer           returns success without answering
//   POST /sample/rest                internal REST call described by a JSON body
//   POST /sample/http                outgoing HTTP call described by a JSON body
//   GET  /sample/sleep/([0-9]+)      answers after that many milliseconds
//   GET  /sample/rendezvous          answers "met" once two requests are inside
//                                    at the same time, "alone" after 10 s
//   POST /sample/typed               answers "typed" with the body as its MIME type
//   POST /sample/upload              stores the body through the internal REST API
//   GET  /sample/changes             the changes received so far, with threads
//   GET  /sample/configuration       the host configuration
//   GET, PUT /sample/property/([0-9]+)  a global property
// With "SampleRefuseStart": true in the host configuration, the plug-in
// refuses to start.

#include "Sdk/VelkarnPluginSdk.h"

#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Host context saved by VelkarnPluginInitialize; every helper below calls through it, so none of
// them may run before initialisation has stored it.
VelkarnPluginContext* context_ = nullptr;

// Held only while copying or appending, never while answering or logging, so a slow GET
// /sample/changes cannot hold up OnChange on the host's thread.
std::mutex changesMutex_;  // guards changes_
// Grows by one object per change notification and is never cleared, so GET /sample/changes always
// returns the full history since loading.
Json::Value changes_(Json::arrayValue);

// Renders the calling thread's id through a stream, so that tests can compare which threads served
// requests and changes without knowing the id's type.
std::string ThreadName()
{
  std::ostringstream name;
  name << std::this_thread::get_id();
  return name.str();
}

void Log(VelkarnPluginLogSeverity severity, const std::string& text)
{
  // The text stays alive until InvokeService returns, because the parameters hold its c_str()
  // pointer rather than a copy.
  _VelkarnPluginWriteHostLog parameters{severity, text.c_str()};
  context_->InvokeService(context_, VelkarnPluginService_WriteHostLog, &parameters);
}

std::string WriteJson(const Json::Value& value)
{
  // An empty indentation gives single-line JSON, for example {"Code":0} rather than a multi-line
  // layout.
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

bool ParseJson(const void* data, size_t size, Json::Value& value)
{
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  const char* text = static_cast<const char*>(data);
  // A zero size returns false before the reader is used, so an empty or absent body, even with a
  // null pointer, counts as a parse failure and is never read.
  return size > 0 && reader->parse(text, text + size, &value, &errors);
}

VelkarnPluginErrorCode AnswerText(VelkarnPluginRestOutput* output, const std::string& text, const char* mime)
{
  // The length is passed explicitly and narrowed to 32 bits, so the text may contain zero bytes
  // and need not be terminated.
  _VelkarnPluginSendAnswer parameters{output, text.data(), static_cast<uint32_t>(text.size()), mime};
  return context_->InvokeService(context_, VelkarnPluginService_SendAnswer, &parameters);
}

VelkarnPluginErrorCode AnswerJson(VelkarnPluginRestOutput* output, const Json::Value& value)
{
  return AnswerText(output, WriteJson(value), "application/json");
}

std::string TakeHostText(char* text)
{
  // Copies the host's text before handing it back to the host to free; a null pointer becomes an
  // empty string.
  std::string result = text != nullptr ? text : "";
  context_->Free(text);
  return result;
}

std::string TakeHostBuffer(VelkarnPluginMemoryBuffer& buffer)
{
  // Builds the string from the explicit size, so binary data with zero bytes survives intact.
  std::string result = buffer.data != nullptr
                           ? std::string(static_cast<const char*>(buffer.data), buffer.size)
                           : std::string();
  // The buffer is cleared after freeing, so a second take of the same buffer yields an empty
  // string instead of reading memory that was already freed.
  context_->Free(buffer.data);
  buffer.data = nullptr;
  buffer.size = 0;
  return result;
}

VelkarnPluginHttpMethod ParseMethod(const std::string& method)
{
  // Matching is exact and case-sensitive: "post", an empty string or any other method falls
  // through to GET.
  if (method == "POST")
  {
    return VelkarnPluginHttpMethod_Post;
  }
  if (method == "PUT")
  {
    return VelkarnPluginHttpMethod_Put;
  }
  if (method == "DELETE")
  {
    return VelkarnPluginHttpMethod_Delete;
  }
  return VelkarnPluginHttpMethod_Get;
}

// Internal REST call; returns the host's code and fills "body".
VelkarnPluginErrorCode CallHost(VelkarnPluginHttpMethod method, const std::string& uri,
                                const std::string& body, bool throughPlugins, std::string& answer)
{
  // The host fills this buffer; it is taken and freed below whatever the returned code, so the
  // answer is read even from a failed call.
  VelkarnPluginMemoryBuffer target{nullptr, 0};
  _VelkarnPluginCallHostRest parameters{};
  parameters.target = &target;
  parameters.method = method;
  parameters.uri = uri.c_str();
  // An empty body goes to the host as a null pointer with size 0 rather than a pointer to an empty
  // string.
  parameters.body = body.empty() ? nullptr : body.data();
  parameters.bodySize = static_cast<uint32_t>(body.size());
  parameters.throughPlugins = throughPlugins ? 1 : 0;
  const VelkarnPluginErrorCode code =
      context_->InvokeService(context_, VelkarnPluginService_CallHostRest, &parameters);
  answer = TakeHostBuffer(target);
  return code;
}

VelkarnPluginErrorCode Echo(VelkarnPluginRestOutput* output, const char* uri,
                            const VelkarnPluginHttpRequest* request)
{
  Json::Value result(Json::objectValue);
  // The method goes out as the enum's integer value and every capture group is listed, so a test
  // can check what the router extracted from, for example, /sample/echo/x/y.
  result["Uri"] = uri;
  result["Method"] = static_cast<int>(request->method);
  result["Groups"] = Json::arrayValue;
  for (uint32_t i = 0; i < request->groupsCount; i++)
  {
    result["Groups"].append(request->groups[i]);
  }
  result["Get"] = Json::objectValue;
  for (uint32_t i = 0; i < request->getCount; i++)
  {
    // Assigning into a JSON object overwrites earlier entries, so a key that repeats in the query
    // string keeps only its last value; headers below behave the same way.
    result["Get"][request->getKeys[i]] = request->getValues[i];
  }
  result["Headers"] = Json::objectValue;
  for (uint32_t i = 0; i < request->headersCount; i++)
  {
    result["Headers"][request->headersKeys[i]] = request->headersValues[i];
  }
  result["Thread"] = ThreadName();
  return AnswerJson(output, result);
}

// Decodes standard Base64; characters outside the alphabet are skipped.
std::string DecodeBase64(const std::string& text)
{
  // Each character adds six bits to the buffer and a byte is emitted whenever eight are available:
  // four characters give 24 bits and three bytes, after the second, third and fourth characters.
  // Padding "=" is outside the alphabet and is skipped, and so is whitespace.
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string decoded;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text)
  {
    const size_t value = alphabet.find(c);
    if (value == std::string::npos)
    {
      continue;
    }
    // Old bits shift out of the top of the unsigned buffer, which does no harm because only the
    // lowest bits+8 bits are ever read back.
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8)
    {
      bits -= 8;
      decoded.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return decoded;
}

VelkarnPluginErrorCode Sleep(VelkarnPluginRestOutput* output, const char*,
                             const VelkarnPluginHttpRequest* request)
{
  // The route accepts digits only, so the value is non-negative; the serving thread is blocked for
  // the whole delay, which lets tests hold a worker busy.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(request->groups[0])));
  return AnswerText(output, "awake", "text/plain");
}

// Answers with the MIME type given as the body: lets tests hand the host an
// answer that HTTP cannot carry.
VelkarnPluginErrorCode AnswerWithType(VelkarnPluginRestOutput* output, const char*,
                                      const VelkarnPluginHttpRequest* request)
{
  // With an empty body the MIME type sent is the empty string, not a null pointer.
  const std::string mime =
      request->bodySize > 0 ? std::string(static_cast<const char*>(request->body), request->bodySize) : "";
  return AnswerText(output, "typed", mime.c_str());
}

// Counts every arrival since loading; pairs are formed by arrival order, two per group.
std::mutex rendezvousMutex_;  // guards rendezvousArrivals_
std::condition_variable rendezvousChanged_;
unsigned rendezvousArrivals_ = 0;

VelkarnPluginErrorCode Rendezvous(VelkarnPluginRestOutput* output, const char*,
                                  const VelkarnPluginHttpRequest*)
{
  bool met = false;
  {
    std::unique_lock<std::mutex> lock(rendezvousMutex_);
    // Arrivals 0 and 1 form group 0 and wait until the count reaches 2; arrival 2 starts group 1
    // and waits for 4. A late third request therefore never pairs with an earlier, already-met
    // pair.
    const unsigned group = rendezvousArrivals_ / 2;
    rendezvousArrivals_++;
    // Wakes the partner that is already waiting, whose predicate now holds.
    rendezvousChanged_.notify_all();
    // The wait releases the lock, so the partner can count itself; after 10 seconds the predicate
    // still fails and the answer is "alone".
    met = rendezvousChanged_.wait_for(lock, std::chrono::seconds(10),
                                      [group] { return rendezvousArrivals_ >= 2 * (group + 1); });
  }
  return AnswerText(output, met ? "met" : "alone", "text/plain");
}

VelkarnPluginErrorCode OrderBroad(VelkarnPluginRestOutput* output, const char*,
                                  const VelkarnPluginHttpRequest*)
{
  // Answers for every path under /sample/order/, including "special", because its route is
  // registered first in VelkarnPluginInitialize.
  return AnswerText(output, "broad", "text/plain");
}

VelkarnPluginErrorCode OrderSpecial(VelkarnPluginRestOutput* output, const char*,
                                    const VelkarnPluginHttpRequest*)
{
  return AnswerText(output, "special", "text/plain");
}

VelkarnPluginErrorCode ReturnError(VelkarnPluginRestOutput*, const char*,
                                   const VelkarnPluginHttpRequest* request)
{
  // The route allows a leading minus, so negative values reach the host as error codes too; no
  // answer is sent.
  return static_cast<VelkarnPluginErrorCode>(std::atoi(request->groups[0]));
}

VelkarnPluginErrorCode AnswerTwice(VelkarnPluginRestOutput* output, const char*,
                                   const VelkarnPluginHttpRequest*)
{
  // Both return codes are ignored: the test observes only how the host handles the second answer.
  AnswerText(output, "first", "text/plain");
  AnswerText(output, "second", "text/plain");
  return VelkarnPluginErrorCode_Success;
}

// Success with no answer sent, so the host alone decides what the client receives.
VelkarnPluginErrorCode NoAnswer(VelkarnPluginRestOutput*, const char*, const VelkarnPluginHttpRequest*)
{
  return VelkarnPluginErrorCode_Success;
}

// Body: {"Method", "Uri", "Body"?, "ThroughPlugins"?}; answer {"Code", "Body"}.
VelkarnPluginErrorCode CallRest(VelkarnPluginRestOutput* output, const char*,
                                const VelkarnPluginHttpRequest* request)
{
  Json::Value call;
  // An empty body, invalid JSON or a non-object such as an array is refused with BadFileFormat
  // before any call is made.
  if (!ParseJson(request->body, request->bodySize, call) || !call.isObject())
  {
    return VelkarnPluginErrorCode_BadFileFormat;
  }
  std::string answer;
  const VelkarnPluginErrorCode code =
      CallHost(ParseMethod(call.get("Method", "GET").asString()), call["Uri"].asString(),
               call.get("Body", "").asString(), call.get("ThroughPlugins", false).asBool(), answer);
  Json::Value result(Json::objectValue);
  result["Code"] = static_cast<int>(code);
  // The body is returned even when the code is a failure, since CallHost always takes the host's
  // buffer.
  result["Body"] = answer;
  return AnswerJson(output, result);
}

// Body: {"Method", "Url", "Headers"?: {}, "Body"? or "BodyBase64"?, "Timeout"?,
// "Username"?, "Password"?}; answer {"Code", "Status", "Headers", "Body",
// "HeadersText", "Failure" (the transport failure, VelkarnPluginHttpFailure),
// "RefusalCode", "RefusalBody", "RefusalHeadersText" (what
// VelkarnPluginService_GetLastHttpRefusal then gives)}.
VelkarnPluginErrorCode CallHttp(VelkarnPluginRestOutput* output, const char*,
                                const VelkarnPluginHttpRequest* request)
{
  Json::Value call;
  if (!ParseJson(request->body, request->bodySize, call) || !call.isObject())
  {
    return VelkarnPluginErrorCode_BadFileFormat;
  }
  const std::string url = call["Url"].asString();
  // "BodyBase64" takes precedence over "Body" when both are present, which lets tests send bytes
  // that a JSON string cannot carry.
  const std::string body = call.isMember("BodyBase64") ? DecodeBase64(call["BodyBase64"].asString())
                                                       : call.get("Body", "").asString();
  const std::string username = call.get("Username", "").asString();
  const std::string password = call.get("Password", "").asString();
  std::vector<std::string> names;
  std::vector<std::string> values;
  const Json::Value& headers = call["Headers"];
  if (headers.isObject())
  {
    // Values are converted with asString, so header values must be JSON strings or other scalars.
    for (const std::string& name : headers.getMemberNames())
    {
      names.push_back(name);
      values.push_back(headers[name].asString());
    }
  }
  // Pointers are taken only after every string has been stored, because a later push_back could
  // move the strings and leave earlier c_str() pointers dangling.
  std::vector<const char*> namePointers;
  std::vector<const char*> valuePointers;
  for (size_t i = 0; i < names.size(); i++)
  {
    namePointers.push_back(names[i].c_str());
    valuePointers.push_back(values[i].c_str());
  }

  VelkarnPluginMemoryBuffer answerBody{nullptr, 0};
  VelkarnPluginMemoryBuffer answerHeaders{nullptr, 0};
  uint16_t status = 0;
  _VelkarnPluginCallRemoteHttp parameters{};
  parameters.answerBody = &answerBody;
  parameters.answerHeaders = &answerHeaders;
  parameters.httpStatus = &status;
  parameters.method = ParseMethod(call.get("Method", "GET").asString());
  parameters.url = url.c_str();
  parameters.headersCount = static_cast<uint32_t>(names.size());
  parameters.headersKeys = names.empty() ? nullptr : namePointers.data();
  parameters.headersValues = names.empty() ? nullptr : valuePointers.data();
  parameters.body = body.empty() ? nullptr : body.data();
  parameters.bodySize = static_cast<uint32_t>(body.size());
  parameters.username = username.empty() ? nullptr : username.c_str();
  // The password is passed only when a username is given; a password without a username is
  // dropped.
  parameters.password = username.empty() ? nullptr : password.c_str();
  // An absent timeout is sent as 0.
  parameters.timeout = call.get("Timeout", 0).asUInt();
  const VelkarnPluginErrorCode code =
      context_->InvokeService(context_, VelkarnPluginService_CallRemoteHttp, &parameters);
  VelkarnPluginHttpFailure failure = VelkarnPluginHttpFailure_None;
  // Queried right after the call so that it describes this call and not a later one.
  _VelkarnPluginGetLastHttpFailure lastFailure{&failure};
  context_->InvokeService(context_, VelkarnPluginService_GetLastHttpFailure, &lastFailure);

  VelkarnPluginMemoryBuffer refusalBody{nullptr, 0};
  VelkarnPluginMemoryBuffer refusalHeaders{nullptr, 0};
  _VelkarnPluginGetLastHttpRefusal lastRefusal{&refusalBody, &refusalHeaders};
  // Also queried right after the call; its own code is reported as RefusalCode, so a test can see
  // whether a refusal was recorded at all.
  const VelkarnPluginErrorCode refusalCode =
      context_->InvokeService(context_, VelkarnPluginService_GetLastHttpRefusal, &lastRefusal);

  Json::Value result(Json::objectValue);
  result["Code"] = static_cast<int>(code);
  result["Failure"] = static_cast<int>(failure);
  // Stays 0 unless the host writes a status.
  result["Status"] = status;
  result["Body"] = TakeHostBuffer(answerBody);
  result["RefusalCode"] = static_cast<int>(refusalCode);
  result["RefusalBody"] = TakeHostBuffer(refusalBody);
  result["RefusalHeadersText"] = TakeHostBuffer(refusalHeaders);
  const std::string headersText = TakeHostBuffer(answerHeaders);
  result["HeadersText"] = headersText;
  Json::Value parsedHeaders;
  // When the headers text is not a JSON object or array, "Headers" is null, while "HeadersText"
  // still holds the raw text.
  result["Headers"] =
      ParseJson(headersText.data(), headersText.size(), parsedHeaders) ? parsedHeaders : Json::Value();
  return AnswerJson(output, result);
}

// Stores the body with an internal POST /instances; answers {"Code",
// "Answer", "Thread"} so that tests can compare the threads.
VelkarnPluginErrorCode Upload(VelkarnPluginRestOutput* output, const char*,
                              const VelkarnPluginHttpRequest* request)
{
  const std::string body = request->body != nullptr
                               ? std::string(static_cast<const char*>(request->body), request->bodySize)
                               : std::string();
  std::string answer;
  const VelkarnPluginErrorCode code =
      CallHost(VelkarnPluginHttpMethod_Post, "/instances", body, false, answer);
  Json::Value result(Json::objectValue);
  result["Code"] = static_cast<int>(code);
  result["Answer"] = answer;
  result["Thread"] = ThreadName();
  return AnswerJson(output, result);
}

VelkarnPluginErrorCode ListChanges(VelkarnPluginRestOutput* output, const char*,
                                   const VelkarnPluginHttpRequest*)
{
  Json::Value copy;
  {
    std::lock_guard<std::mutex> lock(changesMutex_);
    // Copied under the lock so that serialising and answering happen without holding it.
    copy = changes_;
  }
  return AnswerJson(output, copy);
}

VelkarnPluginErrorCode GetConfiguration(VelkarnPluginRestOutput* output, const char*,
                                        const VelkarnPluginHttpRequest*)
{
  char* text = nullptr;
  _VelkarnPluginReadHostConfiguration parameters{&text};
  const VelkarnPluginErrorCode code =
      context_->InvokeService(context_, VelkarnPluginService_ReadHostConfiguration, &parameters);
  // On failure the host's code is returned with no answer sent.
  if (code != VelkarnPluginErrorCode_Success)
  {
    return code;
  }
  return AnswerText(output, TakeHostText(text), "application/json");
}

VelkarnPluginErrorCode Property(VelkarnPluginRestOutput* output, const char*,
                                const VelkarnPluginHttpRequest* request)
{
  // The route admits digits only; atoi converts them, and a value too large for int32_t is not
  // checked.
  const int32_t property = std::atoi(request->groups[0]);
  if (request->method == VelkarnPluginHttpMethod_Put)
  {
    const std::string value = request->body != nullptr
                                  ? std::string(static_cast<const char*>(request->body), request->bodySize)
                                  : std::string();
    // The value is passed as a C string, so a body containing a zero byte is cut short at it.
    _VelkarnPluginWriteGlobalProperty parameters{property, value.c_str()};
    const VelkarnPluginErrorCode code =
        context_->InvokeService(context_, VelkarnPluginService_WriteGlobalProperty, &parameters);
    return code != VelkarnPluginErrorCode_Success ? code : AnswerText(output, "ok", "text/plain");
  }
  // Any method other than GET or PUT is refused through the host, which is told that GET and PUT
  // are allowed.
  if (request->method != VelkarnPluginHttpMethod_Get)
  {
    _VelkarnPluginRefuseMethod parameters{output, "GET,PUT"};
    return context_->InvokeService(context_, VelkarnPluginService_RefuseMethod, &parameters);
  }
  char* text = nullptr;
  _VelkarnPluginReadGlobalProperty parameters{&text, property, "(default)"};
  const VelkarnPluginErrorCode code =
      context_->InvokeService(context_, VelkarnPluginService_ReadGlobalProperty, &parameters);
  if (code != VelkarnPluginErrorCode_Success)
  {
    return code;
  }
  // The host's text is copied and freed before the answer is sent.
  return AnswerText(output, TakeHostText(text), "text/plain");
}

VelkarnPluginErrorCode OnChange(VelkarnPluginChangeType changeType, VelkarnPluginResourceType resourceType,
                                const char* resourceId)
{
  Json::Value change(Json::objectValue);
  change["ChangeType"] = static_cast<int>(changeType);
  change["ResourceType"] = static_cast<int>(resourceType);
  // A null resource id is recorded as an empty string.
  change["ID"] = resourceId != nullptr ? resourceId : "";
  // The thread is recorded so that tests can see which thread delivers changes.
  change["Thread"] = ThreadName();
  {
    std::lock_guard<std::mutex> lock(changesMutex_);
    changes_.append(change);
  }
  // Start and stop are also logged, which gives tests a log line to look for.
  if (changeType == VelkarnPluginChangeType_VelkarnStarted)
  {
    Log(VelkarnPluginLogSeverity_Warning, "Sample plug-in: host started");
  }
  else if (changeType == VelkarnPluginChangeType_VelkarnStopped)
  {
    Log(VelkarnPluginLogSeverity_Warning, "Sample plug-in: host stopped");
  }
  return VelkarnPluginErrorCode_Success;
}

bool Register(const char* expression, VelkarnPluginRestCallback callback)
{
  _VelkarnPluginRegisterRoute parameters{expression, callback};
  // Counts as registered only when the host returns Success; any other code is false.
  return context_->InvokeService(context_, VelkarnPluginService_RegisterRoute, &parameters) ==
         VelkarnPluginErrorCode_Success;
}

bool ShouldRefuseStart()
{
  char* text = nullptr;
  _VelkarnPluginReadHostConfiguration parameters{&text};
  if (context_->InvokeService(context_, VelkarnPluginService_ReadHostConfiguration, &parameters) !=
      VelkarnPluginErrorCode_Success)
  {
    // A configuration that cannot be read refuses the start, while one that reads but does not
    // parse as an object lets it go ahead.
    return true;
  }
  const std::string configuration = TakeHostText(text);
  Json::Value value;
  return ParseJson(configuration.data(), configuration.size(), value) && value.isObject() &&
         value.get("SampleRefuseStart", false).asBool();
}
}  // namespace

extern "C"
{
  VELKARN_PLUGIN_API int32_t VelkarnPluginInitialize(VelkarnPluginContext* context)
  {
    // Stored first because Log, Register and every other helper read it.
    context_ = context;
    Log(VelkarnPluginLogSeverity_Warning,
        std::string("Sample plug-in: initialising in host version ") + context->velkarnVersion);

    // Registered before refusing, so that a test can check that the host
    // forgets the routes of a plug-in that refused to start.
    Register("/sample/echo/(.*)/(.*)", Echo);
    if (ShouldRefuseStart())
    {
      // Returning -1 reports failure; the echo route is already registered at this point.
      return -1;
    }

    _VelkarnPluginSetPluginInfo description{"sample", VelkarnPluginInfoKind_Description, "Sample plug-in"};
    // The codes of these info calls are ignored; only the routes and the listener decide the
    // result.
    context_->InvokeService(context_, VelkarnPluginService_SetPluginInfo, &description);
    _VelkarnPluginSetPluginInfo root{"sample", VelkarnPluginInfoKind_RootUri, "/sample/echo/a/b"};
    context_->InvokeService(context_, VelkarnPluginService_SetPluginInfo, &root);
    _VelkarnPluginSetPluginInfo script{"sample", VelkarnPluginInfoKind_ExplorerScript,
                                       "window.sampleExplorerScript = true;"};
    context_->InvokeService(context_, VelkarnPluginService_SetPluginInfo, &script);

    // The chain stops at the first failed registration, leaving later routes unregistered; the
    // order route for "(.*)" must come before "special" for the latter never to be reached.
    const bool registered =
        Register("/sample/order/(.*)", OrderBroad) && Register("/sample/order/special", OrderSpecial) &&
        Register("/sample/error/(-?[0-9]+)", ReturnError) && Register("/sample/answer-twice", AnswerTwice) &&
        Register("/sample/no-answer", NoAnswer) && Register("/sample/rest", CallRest) &&
        Register("/sample/http", CallHttp) && Register("/sample/upload", Upload) &&
        Register("/sample/changes", ListChanges) && Register("/sample/configuration", GetConfiguration) &&
        Register("/sample/property/([0-9]+)", Property) && Register("/sample/sleep/([0-9]+)", Sleep) &&
        Register("/sample/rendezvous", Rendezvous) && Register("/sample/typed", AnswerWithType);

    _VelkarnPluginRegisterChangeListener listener{OnChange};
    // The listener is registered even when a route failed, but either failure makes the plug-in
    // report -1.
    const bool listening = context_->InvokeService(context_, VelkarnPluginService_RegisterChangeListener,
                                                   &listener) == VelkarnPluginErrorCode_Success;
    return registered && listening ? 0 : -1;
  }

  VELKARN_PLUGIN_API void VelkarnPluginFinalize(void)
  {
    // Uses the context stored at initialisation, so it logs only if VelkarnPluginInitialize ran
    // first.
    Log(VelkarnPluginLogSeverity_Warning, "Sample plug-in: finalised");
  }

  VELKARN_PLUGIN_API const char* VelkarnPluginGetName(void)
  {
    // A string literal, valid for as long as the library stays loaded.
    return "sample";
  }

  VELKARN_PLUGIN_API const char* VelkarnPluginGetVersion(void)
  {
    // Also a string literal; unlike the broken sample, this plug-in supplies all four entry
    // points.
    return "1.0";
  }
}
