/*
 * Stands in for the plug-in host in tests: a singleton FakeHost hands plug-ins a context whose
 * InvokeService and Free entries lead back into it, records every service call, log, route,
 * allocation and outgoing request, and answers host REST calls from an in-memory model of
 * instances, changes, peers, DICOMweb servers and plug-ins. Tests arrange state through setters,
 * drive the plug-in through CallRoute and FireChange, and inspect what it did through the getters.
 * One mutex_ guards the shared state. Plug-in callbacks, REST hooks and remote HTTP handlers are
 * always called with the mutex released, because they may re-enter InvokeService, which takes the
 * lock. Reset starts a new generation, so allocations left over from an earlier test are not
 * counted against the next one.
 */
#include "Tests/FakeHost/FakeHost.h"

#include "VelkarnFramework/Sources/Enumerations.h"

#include <boost/regex.hpp>

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>

namespace
{
const char* const DEFAULT_VERSION = "2.0.0";
const int64_t DEFAULT_CHANGES_LIMIT = 100;

// The state behind one VelkarnPluginRestOutput handle.
struct OutputState
{
  FakeHost::RestAnswer answer;
};

// Undoes the cast in CallHandler: the opaque output handle is the address of an OutputState on
// CallHandler's stack, so it is only valid while that route callback runs.
OutputState* GetOutputState(VelkarnPluginRestOutput* output)
{
  return reinterpret_cast<OutputState*>(output);
}

std::string WriteJson(const Json::Value& value)
{
  Json::StreamWriterBuilder builder;
  // Two-space indentation makes the JSON readable in test failure messages; headers and REST
  // answers both go through this writer.
  builder["indentation"] = "  ";
  return Json::writeString(builder, value);
}

// Returns false on malformed text and discards the error message; target may then hold partial
// content.
bool ParseJson(Json::Value& target, const std::string& text)
{
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), &target, &errors);
}

std::string ToLower(std::string text)
{
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Empty segments are dropped, so "/a//b/" gives {"a", "b"} and both "" and "/" give an empty
// vector.
std::vector<std::string> SplitPath(const std::string& path)
{
  std::vector<std::string> parts;
  std::string current;
  for (char c : path)
  {
    if (c == '/')
    {
      if (!current.empty())
      {
        parts.push_back(current);
        current.clear();
      }
    }
    else
    {
      current += c;
    }
  }
  if (!current.empty())
  {
    parts.push_back(current);
  }
  return parts;
}

// No URL decoding is done. A repeated key keeps its last value, an item without "=" maps to "",
// and only the first "=" splits, so "a&b=1=2" gives a:"" and b:"1=2".
std::map<std::string, std::string> ParseQuery(const std::string& query)
{
  std::map<std::string, std::string> arguments;
  std::istringstream stream(query);
  std::string item;
  while (std::getline(stream, item, '&'))
  {
    size_t equal = item.find('=');
    if (equal == std::string::npos)
    {
      arguments[item] = "";
    }
    else
    {
      arguments[item.substr(0, equal)] = item.substr(equal + 1);
    }
  }
  return arguments;
}

// Accepts only non-negative base-10 integers with no trailing characters: "12x" and "-1" fail, ""
// fails, and on failure target is left unchanged.
bool ParseInteger(int64_t& target, const std::string& text)
{
  if (text.empty())
  {
    return false;
  }
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  // When strtoll parses nothing, end stays at the first character, so any text without leading
  // digits is refused here too.
  if (*end != '\0' || value < 0)
  {
    return false;
  }
  target = value;
  return true;
}

// Sets only the body; the code keeps the HostRestAnswer default.
FakeHost::HostRestAnswer Answer(const std::string& body)
{
  FakeHost::HostRestAnswer answer;
  answer.body = body;
  return answer;
}

// Sets only the error code; the body stays empty, and ServeCallHostRest copies a body back only on
// success anyway.
FakeHost::HostRestAnswer Failure(VelkarnPluginErrorCode code)
{
  FakeHost::HostRestAnswer answer;
  answer.code = code;
  return answer;
}

FakeHost::HostRestAnswer JsonAnswer(const Json::Value& value)
{
  return Answer(WriteJson(value));
}

// The transport failure of the last remote call made on this thread, for
// GetLastHttpFailure: kept per thread as the real host keeps it, so that a
// plug-in reading it on another thread than the caller's gets None.
thread_local VelkarnPluginHttpFailure lastHttpFailure_ = VelkarnPluginHttpFailure_None;

// The answer of the last remote call made on this thread when its status was
// not 2xx, for GetLastHttpRefusal, kept per thread as the real host keeps it.
thread_local std::string lastRefusalHeaders_;
// Like lastRefusalHeaders_, this is written and read on the calling thread without the mutex.
thread_local std::string lastRefusalBody_;

// A request record whose pointers stay valid as long as this object.
class RequestRecord
{
public:
  // Turns the test's strings into the C request struct a route callback receives. Every pointer in
  // request_ refers to strings owned by this object, so it must not be copied or moved while the
  // callback runs.
  RequestRecord(VelkarnPluginHttpMethod method, const std::vector<std::string>& groups,
                const std::string& body, const std::map<std::string, std::string>& getArguments,
                const std::map<std::string, std::string>& headers)
      : groups_(groups), body_(body)
  {
    // GET arguments come from a std::map, so the plug-in sees them sorted by key, not in the order
    // the test wrote them.
    for (const auto& argument : getArguments)
    {
      getKeys_.push_back(argument.first);
      getValues_.push_back(argument.second);
    }
    for (const auto& header : headers)
    {
      // Header names are lowercased before the plug-in sees them, so a route handler may look them
      // up in lowercase only.
      headersKeys_.push_back(ToLower(header.first));
      headersValues_.push_back(header.second);
    }

    // Pointers are taken only after all string vectors are filled, because growing a vector later
    // could move its strings and leave these pointers dangling.
    Pointers(groupsPointers_, groups_);
    Pointers(getKeysPointers_, getKeys_);
    Pointers(getValuesPointers_, getValues_);
    Pointers(headersKeysPointers_, headersKeys_);
    Pointers(headersValuesPointers_, headersValues_);

    // Zeroing first leaves every field not set below at zero or null.
    std::memset(&request_, 0, sizeof(request_));
    request_.method = method;
    request_.groupsCount = static_cast<uint32_t>(groups_.size());
    // An empty array is passed as nullptr with a zero count, rather than as a pointer to nothing.
    request_.groups = groupsPointers_.empty() ? nullptr : groupsPointers_.data();
    request_.getCount = static_cast<uint32_t>(getKeys_.size());
    request_.getKeys = getKeysPointers_.empty() ? nullptr : getKeysPointers_.data();
    request_.getValues = getValuesPointers_.empty() ? nullptr : getValuesPointers_.data();
    // An empty body also becomes nullptr; bodySize is then 0.
    request_.body = body_.empty() ? nullptr : body_.data();
    request_.bodySize = static_cast<uint32_t>(body_.size());
    request_.headersCount = static_cast<uint32_t>(headersKeys_.size());
    request_.headersKeys = headersKeysPointers_.empty() ? nullptr : headersKeysPointers_.data();
    request_.headersValues = headersValuesPointers_.empty() ? nullptr : headersValuesPointers_.data();
  }

  const VelkarnPluginHttpRequest* Get() const { return &request_; }

private:
  static void Pointers(std::vector<const char*>& target, const std::vector<std::string>& source)
  {
    for (const std::string& item : source)
    {
      target.push_back(item.c_str());
    }
  }

  std::vector<std::string> groups_;
  std::string body_;
  std::vector<std::string> getKeys_, getValues_, headersKeys_, headersValues_;
  std::vector<const char*> groupsPointers_, getKeysPointers_, getValuesPointers_;
  std::vector<const char*> headersKeysPointers_, headersValuesPointers_;
  VelkarnPluginHttpRequest request_;
};

// Keeps null apart from "" so tests can tell whether the plug-in passed a credential or
// certificate at all.
std::optional<std::string> OptionalText(const char* text)
{
  if (text == nullptr)
  {
    return std::nullopt;
  }
  return std::string(text);
}
}  // namespace

// The checks go in order: no matching route gives 404; a failing callback code is mapped through
// the host's error-to-status table; otherwise the last answer kind decides. For example, a handler
// that called SendStatus with 201 and returned Success yields 201, and RefuseMethod yields 405.
uint16_t FakeHost::RestAnswer::GetHttpStatus() const
{
  if (!routeFound)
  {
    return 404;
  }
  if (code != VelkarnPluginErrorCode_Success)
  {
    return static_cast<uint16_t>(
        Velkarn::ConvertErrorCodeToHttpStatus(static_cast<Velkarn::ErrorCode>(code)));
  }
  switch (kind)
  {
    case Kind_Refused:
      return 405;
    case Kind_Status:
      return status;
    default:
      return 200;
  }
}

// Names are compared case-insensitively and the first match wins, so with "Accept" sent twice only
// the first value is returned.
std::optional<std::string> FakeHost::RemoteHttpRequest::FindHeader(const std::string& name) const
{
  const std::string lower = ToLower(name);
  for (const auto& header : headers)
  {
    if (ToLower(header.first) == lower)
    {
      return header.second;
    }
  }
  return std::nullopt;
}

FakeHost& FakeHost::Get()
{
  // Never destroyed: plug-in threads may still release memory while the
  // process exits.
  static FakeHost* host = new FakeHost;
  return *host;
}

FakeHost::FakeHost()
{
  // hostData is how the static entry points find this instance again; velkarnVersion is set
  // properly by Reset just below.
  context_.hostData = this;
  context_.velkarnVersion = nullptr;
  context_.Free = FreeEntry;
  context_.InvokeService = InvokeServiceEntry;
  Reset();
}

VelkarnPluginContext* FakeHost::GetContext()
{
  return &context_;
}

// Clears everything a test can set or observe and puts back the defaults.
void FakeHost::Reset()
{
  std::lock_guard<std::mutex> lock(mutex_);
  version_ = DEFAULT_VERSION;
  context_.velkarnVersion = version_.c_str();
  // allocations_ is deliberately kept, so buffers from before the reset can still be freed and
  // recognized; the new generation only keeps them out of CountOutstandingAllocations.
  generation_++;
  allocationsSinceReset_ = 0;
  unknownFrees_ = 0;
  failures_.clear();
  serviceCalls_.clear();
  logs_.clear();
  pluginInfos_.clear();
  globalProperties_.clear();
  hostConfiguration_ = std::string("{}");
  routes_.clear();
  changeListener_ = nullptr;
  instances_.clear();
  changes_.clear();
  supportsLastChange_ = true;
  lastSeq_ = 0;
  peers_.clear();
  dicomWebRoot_ = "/dicom-web/";
  dicomWebServers_.clear();
  // The default plug-in list holds one name, which the /plugins answers report.
  plugins_ = {"zenbar-cloud"};
  hostRestHook_ = nullptr;
  hostRestCalls_.clear();
  // With no handler set, each outgoing request fails as a network protocol error with status 0,
  // which ServeCallRemoteHttp does not record as a refusal.
  remoteHttpHandler_ = [](const RemoteHttpRequest&, const _VelkarnPluginCallRemoteHttp&)
  {
    RemoteHttpAnswer answer;
    answer.code = VelkarnPluginErrorCode_NetworkProtocol;
    answer.status = 0;
    return answer;
  };
  remoteHttpRequests_.clear();
}

// velkarnVersion points into version_, so it is refreshed after each assignment, which may
// reallocate the string.
void FakeHost::SetHostVersion(const std::string& version)
{
  std::lock_guard<std::mutex> lock(mutex_);
  version_ = version;
  context_.velkarnVersion = version_.c_str();
}

// --- Allocations ----------------------------------------------------------

void* FakeHost::Allocate(size_t size)
{
  // A zero-byte request becomes one byte so each allocation gets a distinct non-null pointer to
  // track; malloc(0) may return null, which would throw here. Does not lock mutex_: the callers
  // shown here all hold it already.
  void* buffer = std::malloc(size == 0 ? 1 : size);
  if (buffer == nullptr)
  {
    throw std::bad_alloc();
  }
  // Tagging with the current generation lets CountOutstandingAllocations ignore buffers leaked
  // before the last Reset.
  allocations_[buffer] = generation_;
  allocationsSinceReset_++;
  return buffer;
}

char* FakeHost::AllocateText(const std::string& text)
{
  // The size includes the terminating NUL, so the plug-in gets a C string.
  char* buffer = static_cast<char*>(Allocate(text.size() + 1));
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return buffer;
}

// Reached by plug-ins through the context's Free entry. Null is ignored, as with std::free, and
// only pointers handed out by Allocate are released.
void FakeHost::Free(void* buffer)
{
  if (buffer == nullptr)
  {
    return;
  }

  std::lock_guard<std::mutex> lock(mutex_);
  auto found = allocations_.find(buffer);
  if (found == allocations_.end())
  {
    // Never given, or given back twice: counting beats crashing the test.
    unknownFrees_++;
    return;
  }
  allocations_.erase(found);
  std::free(buffer);
}

// Counts only buffers from the current generation that are still unfreed. It is zero after a test
// that freed everything, even if an earlier test leaked.
size_t FakeHost::CountOutstandingAllocations() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  size_t count = 0;
  for (const auto& allocation : allocations_)
  {
    if (allocation.second == generation_)
    {
      count++;
    }
  }
  return count;
}

// Counts every allocation since Reset, freed or not.
size_t FakeHost::CountAllocations() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return allocationsSinceReset_;
}

size_t FakeHost::CountUnknownFrees() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return unknownFrees_;
}

// --- Failures ----------------------------------------------------------------

void FakeHost::FailService(VelkarnPluginService service, VelkarnPluginErrorCode code)
{
  std::lock_guard<std::mutex> lock(mutex_);
  failures_[service] = code;
}

void FakeHost::ClearServiceFailure(VelkarnPluginService service)
{
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.erase(service);
}

// Calls made with null parameters are not counted, because InvokeService rejects them before
// counting; calls forced to fail by FailService are counted.
size_t FakeHost::CountServiceCalls(VelkarnPluginService service) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = serviceCalls_.find(service);
  return found == serviceCalls_.end() ? 0 : found->second;
}

// --- Logs, plug-in information, properties, configuration --------------------

std::vector<FakeHost::LogLine> FakeHost::GetLogs() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return logs_;
}

void FakeHost::ClearLogs()
{
  std::lock_guard<std::mutex> lock(mutex_);
  logs_.clear();
}

// The fragment is matched as a substring; an empty fragment counts every line of that severity.
size_t FakeHost::CountLogs(VelkarnPluginLogSeverity severity, const std::string& fragment) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  size_t count = 0;
  for (const LogLine& line : logs_)
  {
    if (line.severity == severity && line.message.find(fragment) != std::string::npos)
    {
      count++;
    }
  }
  return count;
}

bool FakeHost::HasLog(VelkarnPluginLogSeverity severity, const std::string& fragment) const
{
  return CountLogs(severity, fragment) > 0;
}

bool FakeHost::HasExactLog(VelkarnPluginLogSeverity severity, const std::string& message) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  for (const LogLine& line : logs_)
  {
    if (line.severity == severity && line.message == message)
    {
      return true;
    }
  }
  return false;
}

std::vector<FakeHost::PluginInfo> FakeHost::GetPluginInfos() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return pluginInfos_;
}

void FakeHost::SetGlobalProperty(int32_t property, const std::string& value)
{
  std::lock_guard<std::mutex> lock(mutex_);
  globalProperties_[property] = value;
}

// Returns false and leaves value untouched when the property was never set.
bool FakeHost::LookupGlobalProperty(std::string& value, int32_t property) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = globalProperties_.find(property);
  if (found == globalProperties_.end())
  {
    return false;
  }
  value = found->second;
  return true;
}

void FakeHost::SetHostConfiguration(const std::string& jsonText)
{
  std::lock_guard<std::mutex> lock(mutex_);
  hostConfiguration_ = jsonText;
}

// After this, ReadHostConfiguration succeeds but hands back a null result instead of JSON text.
void FakeHost::SetHostConfigurationAbsent()
{
  std::lock_guard<std::mutex> lock(mutex_);
  hostConfiguration_.reset();
}

// --- Routes and change listener ----------------------------------------------

std::vector<FakeHost::Route> FakeHost::GetRoutes() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return routes_;
}

// Routes are tried in registration order and the first whose expression matches the whole URI
// wins; the capture groups become the request groups. The list is copied under the lock and the
// callback runs without it, because the callback re-enters InvokeService, which locks mutex_
// again.
FakeHost::RestAnswer FakeHost::CallRoute(VelkarnPluginHttpMethod method, const std::string& uri,
                                         const std::string& body,
                                         const std::map<std::string, std::string>& getArguments,
                                         const std::map<std::string, std::string>& headers)
{
  std::vector<Route> routes = GetRoutes();
  for (const Route& route : routes)
  {
    boost::regex expression(route.regularExpression);
    boost::smatch match;
    if (boost::regex_match(uri, match, expression))
    {
      std::vector<std::string> groups;
      for (size_t i = 1; i < match.size(); i++)
      {
        groups.push_back(match[i].str());
      }
      return CallHandler(route.callback, method, uri, groups, body, getArguments, headers);
    }
  }

  // No route matched: the answer is returned as constructed, without routeFound being set as
  // CallHandler sets it, so GetHttpStatus gives 404.
  return RestAnswer();
}

FakeHost::RestAnswer FakeHost::CallHandler(VelkarnPluginRestCallback callback, VelkarnPluginHttpMethod method,
                                           const std::string& uri, const std::vector<std::string>& groups,
                                           const std::string& body,
                                           const std::map<std::string, std::string>& getArguments,
                                           const std::map<std::string, std::string>& headers)
{
  // request and state live on this stack frame, so the handle given to the plug-in is valid only
  // until this function returns.
  RequestRecord request(method, groups, body, getArguments, headers);
  OutputState state;
  // The Serve* methods fill in state.answer while the callback runs; the callback's return value
  // becomes the answer code.
  state.answer.routeFound = true;
  state.answer.code =
      callback(reinterpret_cast<VelkarnPluginRestOutput*>(&state), uri.c_str(), request.Get());
  return state.answer;
}

bool FakeHost::HasChangeListener() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return changeListener_ != nullptr;
}

// Delivers one change to the registered listener, which is copied under the lock and called
// without it. Without a listener the result is BadSequenceOfCalls and nothing is delivered.
VelkarnPluginErrorCode FakeHost::FireChange(VelkarnPluginChangeType changeType,
                                            VelkarnPluginResourceType resourceType,
                                            const std::string& resourceId)
{
  VelkarnPluginOnChangeCallback listener;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    listener = changeListener_;
  }
  if (listener == nullptr)
  {
    return VelkarnPluginErrorCode_BadSequenceOfCalls;
  }
  return listener(changeType, resourceType, resourceId.c_str());
}

// --- In-memory REST model ------------------------------------------------------

int64_t FakeHost::AppendChange(const std::string& changeType, const std::string& resourceType,
                               const std::string& id)
{
  Change change;
  change.seq = ++lastSeq_;
  change.changeType = changeType;
  change.resourceType = resourceType;
  change.id = id;
  change.date = "20260101T000000";
  changes_.push_back(change);
  return change.seq;
}

int64_t FakeHost::AddInstance(const std::string& id, const std::string& sopInstanceUid,
                              const std::string& file)
{
  std::lock_guard<std::mutex> lock(mutex_);
  // operator[] reuses an existing entry, so adding an existing id replaces its description, file
  // and metadata, and still appends another NewInstance change.
  Instance& instance = instances_[id];
  instance.description = Json::Value(Json::objectValue);
  instance.description["ID"] = id;
  instance.description["FileSize"] = static_cast<Json::UInt64>(file.size());
  instance.description["MainDicomTags"]["SOPInstanceUID"] = sopInstanceUid;
  instance.file = file;
  instance.metadata.clear();
  return AppendChange("NewInstance", "Instance", id);
}

// Creates an instance with an empty file when the id is unknown, as SetInstanceMetadata does.
void FakeHost::SetInstanceDescription(const std::string& id, const Json::Value& description)
{
  std::lock_guard<std::mutex> lock(mutex_);
  instances_[id].description = description;
}

bool FakeHost::HasInstance(const std::string& id) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return instances_.count(id) != 0;
}

// Ids come back in the map's sorted order.
std::vector<std::string> FakeHost::ListInstances() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& instance : instances_)
  {
    ids.push_back(instance.first);
  }
  return ids;
}

void FakeHost::SetInstanceMetadata(const std::string& id, const std::string& key, const std::string& value)
{
  std::lock_guard<std::mutex> lock(mutex_);
  instances_[id].metadata[key] = value;
}

bool FakeHost::LookupInstanceMetadata(std::string& value, const std::string& id, const std::string& key) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  auto instance = instances_.find(id);
  if (instance == instances_.end())
  {
    return false;
  }
  auto found = instance->second.metadata.find(key);
  if (found == instance->second.metadata.end())
  {
    return false;
  }
  value = found->second;
  return true;
}

// Adds a change that has no matching model state, for tests of change polling; returns its
// sequence number.
int64_t FakeHost::AddChange(const std::string& changeType, const std::string& resourceType,
                            const std::string& id)
{
  std::lock_guard<std::mutex> lock(mutex_);
  return AppendChange(changeType, resourceType, id);
}

void FakeHost::SetPeer(const std::string& name, const Json::Value& declaration)
{
  std::lock_guard<std::mutex> lock(mutex_);
  peers_[name] = declaration;
}

bool FakeHost::LookupPeer(Json::Value& declaration, const std::string& name) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = peers_.find(name);
  if (found == peers_.end())
  {
    return false;
  }
  declaration = found->second;
  return true;
}

void FakeHost::SetDicomWebRoot(const std::string& root)
{
  std::lock_guard<std::mutex> lock(mutex_);
  dicomWebRoot_ = root;
}

void FakeHost::SetDicomWebServer(const std::string& name, const Json::Value& declaration)
{
  std::lock_guard<std::mutex> lock(mutex_);
  dicomWebServers_[name] = declaration;
}

bool FakeHost::LookupDicomWebServer(Json::Value& declaration, const std::string& name) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = dicomWebServers_.find(name);
  if (found == dicomWebServers_.end())
  {
    return false;
  }
  declaration = found->second;
  return true;
}

void FakeHost::SetPlugins(const std::vector<std::string>& names)
{
  std::lock_guard<std::mutex> lock(mutex_);
  plugins_ = names;
}

void FakeHost::SetHostRestHook(HostRestHook hook)
{
  std::lock_guard<std::mutex> lock(mutex_);
  hostRestHook_ = std::move(hook);
}

std::vector<FakeHost::HostRestCall> FakeHost::GetHostRestCalls() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return hostRestCalls_;
}

void FakeHost::ClearHostRestCalls()
{
  std::lock_guard<std::mutex> lock(mutex_);
  hostRestCalls_.clear();
}

// Serves a name-to-JSON collection under parts[nameIndex]. With nameIndex 1: ["peers"] with GET
// lists the names, ["peers", "x"] reads, replaces or deletes x, and any deeper path is
// UnknownResource. Called with mutex_ held by ServeCallHostRest.
FakeHost::HostRestAnswer FakeHost::AnswerCollection(std::map<std::string, Json::Value>& collection,
                                                    const HostRestCall& call,
                                                    const std::vector<std::string>& parts, size_t nameIndex)
{
  if (parts.size() == nameIndex)
  {
    if (call.method != VelkarnPluginHttpMethod_Get)
    {
      return Failure(VelkarnPluginErrorCode_UnknownResource);
    }
    Json::Value names(Json::arrayValue);
    for (const auto& item : collection)
    {
      names.append(item.first);
    }
    return JsonAnswer(names);
  }

  // Only one segment may follow the collection name.
  if (parts.size() != nameIndex + 1)
  {
    return Failure(VelkarnPluginErrorCode_UnknownResource);
  }

  const std::string& name = parts[nameIndex];
  switch (call.method)
  {
    case VelkarnPluginHttpMethod_Get:
    {
      auto found = collection.find(name);
      return found == collection.end() ? Failure(VelkarnPluginErrorCode_InexistentItem)
                                       : JsonAnswer(found->second);
    }
    case VelkarnPluginHttpMethod_Put:
    {
      Json::Value declaration;
      // PUT stores only a JSON object; "[]" or invalid text gives BadFileFormat and leaves the
      // collection unchanged.
      if (!ParseJson(declaration, call.body) || declaration.type() != Json::objectValue)
      {
        return Failure(VelkarnPluginErrorCode_BadFileFormat);
      }
      collection[name] = declaration;
      return Answer("");
    }
    case VelkarnPluginHttpMethod_Delete:
      if (collection.erase(name) == 0)
      {
        return Failure(VelkarnPluginErrorCode_InexistentItem);
      }
      return Answer("");
    default:
      return Failure(VelkarnPluginErrorCode_UnknownResource);
  }
}

// Accepts /instances, /instances/{id}, /instances/{id}/file and /instances/{id}/metadata/{key}.
// Called with mutex_ held, which AppendChange needs.
FakeHost::HostRestAnswer FakeHost::AnswerInstances(const HostRestCall& call,
                                                   const std::vector<std::string>& parts)
{
  if (parts.size() == 1)
  {
    if (call.method != VelkarnPluginHttpMethod_Get)
    {
      return Failure(VelkarnPluginErrorCode_UnknownResource);
    }
    Json::Value ids(Json::arrayValue);
    for (const auto& instance : instances_)
    {
      ids.append(instance.first);
    }
    return JsonAnswer(ids);
  }

  // The shape is checked before the lookup, so a malformed path gives UnknownResource even for an
  // unknown id, while a well-formed path to an unknown id gives InexistentItem.
  if (parts.size() > 4 || (parts.size() == 3 && parts[2] != "file") ||
      (parts.size() == 4 && parts[2] != "metadata"))
  {
    return Failure(VelkarnPluginErrorCode_UnknownResource);
  }

  auto instance = instances_.find(parts[1]);
  if (instance == instances_.end())
  {
    return Failure(VelkarnPluginErrorCode_InexistentItem);
  }

  if (parts.size() == 2)
  {
    switch (call.method)
    {
      case VelkarnPluginHttpMethod_Get:
        return JsonAnswer(instance->second.description);
      case VelkarnPluginHttpMethod_Delete:
        // parts[1] rather than the erased iterator supplies the id for the Deleted change.
        instances_.erase(instance);
        AppendChange("Deleted", "Instance", parts[1]);
        return Answer("{}");
      default:
        return Failure(VelkarnPluginErrorCode_UnknownResource);
    }
  }

  if (parts.size() == 3)
  {
    // Returns the stored file bytes unchanged, even when empty.
    return call.method == VelkarnPluginHttpMethod_Get ? Answer(instance->second.file)
                                                      : Failure(VelkarnPluginErrorCode_UnknownResource);
  }

  std::map<std::string, std::string>& metadata = instance->second.metadata;
  const std::string& key = parts[3];
  switch (call.method)
  {
    case VelkarnPluginHttpMethod_Get:
    {
      auto found = metadata.find(key);
      return found == metadata.end() ? Failure(VelkarnPluginErrorCode_InexistentItem) : Answer(found->second);
    }
    case VelkarnPluginHttpMethod_Put:
      // PUT stores the raw body as the metadata value; no JSON is parsed.
      metadata[key] = call.body;
      return Answer("");
    case VelkarnPluginHttpMethod_Delete:
      if (metadata.erase(key) == 0)
      {
        return Failure(VelkarnPluginErrorCode_InexistentItem);
      }
      return Answer("");
    default:
      return Failure(VelkarnPluginErrorCode_UnknownResource);
  }
}

// With "last" present and supported, it answers at once with no changes, Done true and Last set to
// the newest sequence number, or 0 when there is none. Otherwise it pages through the changes:
// with sequence numbers 1 to 5, since=2 and limit=2, it returns 3 and 4, meets 5 when the page is
// full, and sets Done false and Last 4.
FakeHost::HostRestAnswer FakeHost::AnswerChanges(const std::string& query)
{
  std::map<std::string, std::string> arguments = ParseQuery(query);
  // When supportsLastChange_ is false, "last" is ignored and the request falls through to normal
  // paging.
  if (arguments.count("last") != 0 && supportsLastChange_)
  {
    Json::Value result(Json::objectValue);
    result["Changes"] = Json::Value(Json::arrayValue);
    result["Done"] = true;
    result["Last"] = static_cast<Json::Int64>(changes_.empty() ? 0 : changes_.back().seq);
    return JsonAnswer(result);
  }

  int64_t limit = DEFAULT_CHANGES_LIMIT;
  int64_t since = 0;
  // A limit or since that is empty, negative or not a plain integer gives BadRequest.
  if ((arguments.count("limit") && !ParseInteger(limit, arguments["limit"])) ||
      (arguments.count("since") && !ParseInteger(since, arguments["since"])))
  {
    return Failure(VelkarnPluginErrorCode_BadRequest);
  }

  Json::Value result(Json::objectValue);
  result["Changes"] = Json::Value(Json::arrayValue);
  // With nothing after since, Last stays equal to since and Done stays true; with limit=0 nothing
  // is returned and Done is false when a later change exists.
  int64_t last = since;
  bool done = true;
  for (const Change& change : changes_)
  {
    if (change.seq <= since)
    {
      continue;
    }
    // The check comes before appending, so reaching one change beyond a full page is what sets
    // Done false.
    if (static_cast<int64_t>(result["Changes"].size()) >= limit)
    {
      done = false;
      break;
    }
    Json::Value item(Json::objectValue);
    item["Seq"] = static_cast<Json::Int64>(change.seq);
    item["ChangeType"] = change.changeType;
    item["ResourceType"] = change.resourceType;
    item["ID"] = change.id;
    item["Date"] = change.date;
    result["Changes"].append(item);
    last = change.seq;
  }
  result["Done"] = done;
  result["Last"] = static_cast<Json::Int64>(last);
  return JsonAnswer(result);
}

// Routes a host REST call to the in-memory model. The query string is split off first and passed
// only to /changes. Called with mutex_ held.
FakeHost::HostRestAnswer FakeHost::AnswerFromModel(const HostRestCall& call)
{
  std::string path = call.uri;
  std::string query;
  size_t question = path.find('?');
  if (question != std::string::npos)
  {
    query = path.substr(question + 1);
    path = path.substr(0, question);
  }

  // DICOMweb servers are reachable only for calls made through plug-ins, and only under the root.
  // With the default root, "/dicom-web/servers/pacs" splits to ["dicom-web", "servers", "pacs"],
  // and ["servers", "pacs"] is handed on with nameIndex 1. An empty root turns this route off.
  if (call.throughPlugins && !dicomWebRoot_.empty())
  {
    std::vector<std::string> root = SplitPath(dicomWebRoot_);
    std::vector<std::string> parts = SplitPath(path);
    if (parts.size() > root.size() && std::equal(root.begin(), root.end(), parts.begin()) &&
        parts[root.size()] == "servers")
    {
      std::vector<std::string> rest(parts.begin() + root.size(), parts.end());
      return AnswerCollection(dicomWebServers_, call, rest, 1);
    }
  }

  std::vector<std::string> parts = SplitPath(path);
  if (parts.empty())
  {
    return Failure(VelkarnPluginErrorCode_UnknownResource);
  }

  if (parts[0] == "instances")
  {
    return AnswerInstances(call, parts);
  }
  // /changes answers only GET at top level; other methods and deeper paths fall through to
  // UnknownResource.
  if (parts[0] == "changes" && parts.size() == 1 && call.method == VelkarnPluginHttpMethod_Get)
  {
    return AnswerChanges(query);
  }
  if (parts[0] == "peers")
  {
    return AnswerCollection(peers_, call, parts, 1);
  }
  // Only GET is served under /plugins; other methods fall through to UnknownResource.
  if (parts[0] == "plugins" && call.method == VelkarnPluginHttpMethod_Get)
  {
    if (parts.size() == 1)
    {
      Json::Value names(Json::arrayValue);
      for (const std::string& name : plugins_)
      {
        names.append(name);
      }
      return JsonAnswer(names);
    }
    if (parts.size() == 2)
    {
      if (std::find(plugins_.begin(), plugins_.end(), parts[1]) == plugins_.end())
      {
        return Failure(VelkarnPluginErrorCode_InexistentItem);
      }
      // Each listed plug-in reports the same fixed version.
      Json::Value plugin(Json::objectValue);
      plugin["ID"] = parts[1];
      plugin["Version"] = "0.1";
      return JsonAnswer(plugin);
    }
  }
  if (parts[0] == "system" && parts.size() == 1 && call.method == VelkarnPluginHttpMethod_Get)
  {
    Json::Value system(Json::objectValue);
    system["Name"] = "Velkarn";
    system["Version"] = version_;
    return JsonAnswer(system);
  }

  return Failure(VelkarnPluginErrorCode_UnknownResource);
}

// --- Outgoing HTTP ---------------------------------------------------------------

void FakeHost::SetRemoteHttpHandler(RemoteHttpHandler handler)
{
  std::lock_guard<std::mutex> lock(mutex_);
  remoteHttpHandler_ = std::move(handler);
}

// Wraps a copy of answer in a handler, so every later request gets the same answer until the
// handler is replaced.
void FakeHost::SetRemoteHttpAnswer(const RemoteHttpAnswer& answer)
{
  SetRemoteHttpHandler([answer](const RemoteHttpRequest&, const _VelkarnPluginCallRemoteHttp&)
                       { return answer; });
}

std::vector<FakeHost::RemoteHttpRequest> FakeHost::GetRemoteHttpRequests() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return remoteHttpRequests_;
}

size_t FakeHost::CountRemoteHttpRequests() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return remoteHttpRequests_.size();
}

void FakeHost::ClearRemoteHttpRequests()
{
  std::lock_guard<std::mutex> lock(mutex_);
  remoteHttpRequests_.clear();
}

// Polls every 5 ms. After the deadline, the predicate is tested once more, so a condition that
// turns true just at the deadline still counts. A zero timeout tests it at most twice.
bool FakeHost::WaitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout)
{
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;)
  {
    if (predicate())
    {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline)
    {
      return predicate();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// --- The service entry -------------------------------------------------------------

VelkarnPluginErrorCode FakeHost::InvokeServiceEntry(VelkarnPluginContext* context,
                                                    VelkarnPluginService service, const void* parameters)
{
  // The host instance is found through hostData; a null context or one that was not set up gives
  // NullPointer.
  if (context == nullptr || context->hostData == nullptr)
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  // Any exception, such as std::bad_alloc from Allocate, becomes InternalError, since nothing may
  // cross back into the plug-in.
  try
  {
    return static_cast<FakeHost*>(context->hostData)->InvokeService(service, parameters);
  }
  catch (...)
  {
    // Nothing may cross back into the plug-in.
    return VelkarnPluginErrorCode_InternalError;
  }
}

// A static entry cannot reach the context, so it goes to the singleton; this only matches
// InvokeServiceEntry while every context in use is Get()'s.
void FakeHost::FreeEntry(void* buffer)
{
  Get().Free(buffer);
}

// Counts the call and applies any failure set by FailService, both under the lock, then releases
// the lock before dispatch, because some Serve methods call back into the plug-in or into test
// hooks.
VelkarnPluginErrorCode FakeHost::InvokeService(VelkarnPluginService service, const void* parameters)
{
  if (parameters == nullptr)
  {
    return VelkarnPluginErrorCode_NullPointer;
  }

  {
    std::lock_guard<std::mutex> lock(mutex_);
    serviceCalls_[service]++;
    auto failure = failures_.find(service);
    if (failure != failures_.end())
    {
      return failure->second;
    }
  }

  // parameters is cast to the struct that belongs to service; a mismatch between the two is not
  // detected here.
  switch (service)
  {
    case VelkarnPluginService_WriteHostLog:
      return ServeWriteHostLog(*static_cast<const _VelkarnPluginWriteHostLog*>(parameters));
    case VelkarnPluginService_SetPluginInfo:
      return ServeSetPluginInfo(*static_cast<const _VelkarnPluginSetPluginInfo*>(parameters));
    case VelkarnPluginService_ReadGlobalProperty:
      return ServeReadGlobalProperty(*static_cast<const _VelkarnPluginReadGlobalProperty*>(parameters));
    case VelkarnPluginService_WriteGlobalProperty:
      return ServeWriteGlobalProperty(*static_cast<const _VelkarnPluginWriteGlobalProperty*>(parameters));
    case VelkarnPluginService_ReadHostConfiguration:
      return ServeReadHostConfiguration(*static_cast<const _VelkarnPluginReadHostConfiguration*>(parameters));
    case VelkarnPluginService_CallRemoteHttp:
      return ServeCallRemoteHttp(*static_cast<const _VelkarnPluginCallRemoteHttp*>(parameters));
    case VelkarnPluginService_GetLastHttpFailure:
      return ServeGetLastHttpFailure(*static_cast<const _VelkarnPluginGetLastHttpFailure*>(parameters));
    case VelkarnPluginService_GetLastHttpRefusal:
      return ServeGetLastHttpRefusal(*static_cast<const _VelkarnPluginGetLastHttpRefusal*>(parameters));
    case VelkarnPluginService_RegisterChangeListener:
      return ServeRegisterChangeListener(
          *static_cast<const _VelkarnPluginRegisterChangeListener*>(parameters));
    case VelkarnPluginService_RegisterRoute:
      return ServeRegisterRoute(*static_cast<const _VelkarnPluginRegisterRoute*>(parameters));
    case VelkarnPluginService_SendAnswer:
      return ServeSendAnswer(*static_cast<const _VelkarnPluginSendAnswer*>(parameters));
    case VelkarnPluginService_SendStatus:
      return ServeSendStatus(*static_cast<const _VelkarnPluginSendStatus*>(parameters));
    case VelkarnPluginService_SendAnswerWithStatus:
      return ServeSendAnswerWithStatus(*static_cast<const _VelkarnPluginSendAnswerWithStatus*>(parameters));
    case VelkarnPluginService_RefuseMethod:
      return ServeRefuseMethod(*static_cast<const _VelkarnPluginRefuseMethod*>(parameters));
    case VelkarnPluginService_CallHostRest:
      return ServeCallHostRest(*static_cast<const _VelkarnPluginCallHostRest*>(parameters));
    default:
      return VelkarnPluginErrorCode_UnknownPluginService;
  }
}

VelkarnPluginErrorCode FakeHost::ServeWriteHostLog(const _VelkarnPluginWriteHostLog& p)
{
  if (p.message == nullptr)
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  logs_.push_back(LogLine{p.severity, p.message});
  return VelkarnPluginErrorCode_Success;
}

VelkarnPluginErrorCode FakeHost::ServeSetPluginInfo(const _VelkarnPluginSetPluginInfo& p)
{
  if (p.pluginName == nullptr || p.value == nullptr)
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  pluginInfos_.push_back(PluginInfo{p.pluginName, p.kind, p.value});
  return VelkarnPluginErrorCode_Success;
}

// The result is allocated with Allocate, so the plug-in must release it through the context's
// Free. A null default gives "" when the property is unset.
VelkarnPluginErrorCode FakeHost::ServeReadGlobalProperty(const _VelkarnPluginReadGlobalProperty& p)
{
  if (p.result == nullptr)
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = globalProperties_.find(p.property);
  if (found != globalProperties_.end())
  {
    *p.result = AllocateText(found->second);
  }
  else
  {
    *p.result = AllocateText(p.defaultValue == nullptr ? "" : p.defaultValue);
  }
  return VelkarnPluginErrorCode_Success;
}

VelkarnPluginErrorCode FakeHost::ServeWriteGlobalProperty(const _VelkarnPluginWriteGlobalProperty& p)
{
  if (p.value == nullptr)
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  globalProperties_[p.property] = p.value;
  return VelkarnPluginErrorCode_Success;
}

// A missing configuration is not an error: the result is null and the code is Success.
VelkarnPluginErrorCode FakeHost::ServeReadHostConfiguration(const _VelkarnPluginReadHostConfiguration& p)
{
  if (p.result == nullptr)
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  *p.result = hostConfiguration_ ? AllocateText(*hostConfiguration_) : nullptr;
  return VelkarnPluginErrorCode_Success;
}

// Reads the calling thread's value, so no lock is taken; a thread that made no remote call gets
// the initial None.
VelkarnPluginErrorCode FakeHost::ServeGetLastHttpFailure(const _VelkarnPluginGetLastHttpFailure& p)
{
  if (p.failure == nullptr)
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  *p.failure = lastHttpFailure_;
  return VelkarnPluginErrorCode_Success;
}

// Both buffers are cleared first, so an empty stored part comes back as a null buffer of size 0.
// The lock covers Allocate; the refusal itself is thread-local.
VelkarnPluginErrorCode FakeHost::ServeGetLastHttpRefusal(const _VelkarnPluginGetLastHttpRefusal& p)
{
  if (p.answerBody == nullptr || p.answerHeaders == nullptr)
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  *p.answerBody = VelkarnPluginMemoryBuffer{nullptr, 0};
  *p.answerHeaders = VelkarnPluginMemoryBuffer{nullptr, 0};
  std::lock_guard<std::mutex> lock(mutex_);
  if (!lastRefusalHeaders_.empty())
  {
    p.answerHeaders->data = Allocate(lastRefusalHeaders_.size());
    std::memcpy(p.answerHeaders->data, lastRefusalHeaders_.data(), lastRefusalHeaders_.size());
    p.answerHeaders->size = static_cast<uint32_t>(lastRefusalHeaders_.size());
  }
  if (!lastRefusalBody_.empty())
  {
    p.answerBody->data = Allocate(lastRefusalBody_.size());
    std::memcpy(p.answerBody->data, lastRefusalBody_.data(), lastRefusalBody_.size());
    p.answerBody->size = static_cast<uint32_t>(lastRefusalBody_.size());
  }
  return VelkarnPluginErrorCode_Success;
}

// Records the request as the plug-in passed it, including which pointers were null, then asks the
// current handler for the answer and writes it back through the plug-in's out-parameters.
VelkarnPluginErrorCode FakeHost::ServeCallRemoteHttp(const _VelkarnPluginCallRemoteHttp& p)
{
  if (p.url == nullptr || (p.headersCount != 0 && (p.headersKeys == nullptr || p.headersValues == nullptr)) ||
      (p.bodySize != 0 && p.body == nullptr))
  {
    return VelkarnPluginErrorCode_NullPointer;
  }

  RemoteHttpRequest request;
  request.method = p.method;
  request.url = p.url;
  request.headersCount = p.headersCount;
  request.headersKeysNull = (p.headersKeys == nullptr);
  request.headersValuesNull = (p.headersValues == nullptr);
  // Each null key or value inside the arrays is recorded as "" instead of failing the call.
  for (uint32_t i = 0; i < p.headersCount; i++)
  {
    request.headers.emplace_back(p.headersKeys[i] == nullptr ? "" : p.headersKeys[i],
                                 p.headersValues[i] == nullptr ? "" : p.headersValues[i]);
  }
  request.bodyNull = (p.body == nullptr);
  if (p.body != nullptr)
  {
    request.body.assign(static_cast<const char*>(p.body), p.bodySize);
  }
  request.username = OptionalText(p.username);
  request.password = OptionalText(p.password);
  request.timeout = p.timeout;
  request.certificateFile = OptionalText(p.certificateFile);
  request.certificateKeyFile = OptionalText(p.certificateKeyFile);
  request.certificateKeyPassword = OptionalText(p.certificateKeyPassword);
  request.pkcs11 = p.pkcs11;
  request.httpStatusNull = (p.httpStatus == nullptr);
  request.answerBodyNull = (p.answerBody == nullptr);
  request.answerHeadersNull = (p.answerHeaders == nullptr);

  // The handler is copied under the lock and called without it, so it may call back into FakeHost.
  RemoteHttpHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    remoteHttpRequests_.push_back(request);
    handler = remoteHttpHandler_;
  }

  RemoteHttpAnswer answer = handler(request, p);
  // Each call replaces this thread's last failure and clears the last refusal, so both describe
  // only the most recent remote call.
  lastHttpFailure_ = answer.transportFailure;
  lastRefusalHeaders_.clear();
  lastRefusalBody_.clear();
  // A refusal is kept only for a failed call that reached the server: no transport failure and a
  // non-zero status. For example, code failure with status 404 and body "denied" stores "denied";
  // a timeout with status 0 stores nothing.
  if (answer.code != VelkarnPluginErrorCode_Success &&
      answer.transportFailure == VelkarnPluginHttpFailure_None && answer.status != 0)
  {
    Json::Value headers(Json::objectValue);
    for (const auto& header : answer.headers)
    {
      headers[header.first] = header.second;
    }
    lastRefusalHeaders_ = WriteJson(headers);
    lastRefusalBody_ = answer.body;
  }

  if (p.httpStatus != nullptr)
  {
    *p.httpStatus = answer.status;
  }

  // Buffers are filled on success, or on failure only when the answer asks for it with
  // fillBuffersOnError.
  if (answer.code == VelkarnPluginErrorCode_Success || answer.fillBuffersOnError)
  {
    std::string headersText;
    // rawHeaders replaces the JSON encoding, so a test can hand the plug-in malformed or empty
    // header text.
    if (answer.rawHeaders)
    {
      headersText = *answer.rawHeaders;
    }
    else
    {
      Json::Value headers(Json::objectValue);
      for (const auto& header : answer.headers)
      {
        headers[header.first] = header.second;
      }
      headersText = WriteJson(headers);
    }

    std::lock_guard<std::mutex> lock(mutex_);
    // Empty text leaves the plug-in's buffer as it was; only non-empty parts are allocated.
    if (p.answerHeaders != nullptr && !headersText.empty())
    {
      p.answerHeaders->data = Allocate(headersText.size());
      std::memcpy(p.answerHeaders->data, headersText.data(), headersText.size());
      p.answerHeaders->size = static_cast<uint32_t>(headersText.size());
    }
    if (p.answerBody != nullptr && !answer.body.empty())
    {
      p.answerBody->data = Allocate(answer.body.size());
      std::memcpy(p.answerBody->data, answer.body.data(), answer.body.size());
      p.answerBody->size = static_cast<uint32_t>(answer.body.size());
    }
  }

  return answer.code;
}

// A later registration replaces the earlier one; registering null leaves HasChangeListener false.
VelkarnPluginErrorCode FakeHost::ServeRegisterChangeListener(const _VelkarnPluginRegisterChangeListener& p)
{
  std::lock_guard<std::mutex> lock(mutex_);
  changeListener_ = p.callback;
  return VelkarnPluginErrorCode_Success;
}

VelkarnPluginErrorCode FakeHost::ServeRegisterRoute(const _VelkarnPluginRegisterRoute& p)
{
  if (p.pathRegularExpression == nullptr || p.callback == nullptr)
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  // The expression is compiled once to reject bad syntax with ParameterOutOfRange; only the text
  // is stored, and CallRoute compiles it again on each call.
  try
  {
    boost::regex check(p.pathRegularExpression);
  }
  catch (const boost::regex_error&)
  {
    return VelkarnPluginErrorCode_ParameterOutOfRange;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  routes_.push_back(Route{p.pathRegularExpression, p.callback});
  return VelkarnPluginErrorCode_Success;
}

VelkarnPluginErrorCode FakeHost::ServeSendAnswer(const _VelkarnPluginSendAnswer& p)
{
  if (p.output == nullptr || (p.answerSize != 0 && p.answer == nullptr))
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  RestAnswer& answer = GetOutputState(p.output)->answer;
  // answerCalls counts each answering call, so a second answer overwrites the first but still
  // shows in the count.
  answer.answerCalls++;
  answer.kind = RestAnswer::Kind_Answer;
  answer.body.assign(static_cast<const char*>(p.answer), p.answerSize);
  answer.mimeType = (p.mimeType == nullptr ? "" : p.mimeType);
  return VelkarnPluginErrorCode_Success;
}

// Reuses ServeSendAnswer for the checks and the body, then marks the answer as carrying a status;
// answerCalls rises only once.
VelkarnPluginErrorCode FakeHost::ServeSendAnswerWithStatus(const _VelkarnPluginSendAnswerWithStatus& p)
{
  const VelkarnPluginErrorCode code =
      ServeSendAnswer(_VelkarnPluginSendAnswer{p.output, p.answer, p.answerSize, p.mimeType});
  if (code == VelkarnPluginErrorCode_Success)
  {
    RestAnswer& answer = GetOutputState(p.output)->answer;
    answer.kind = RestAnswer::Kind_Status;
    answer.status = p.status;
  }
  return code;
}

VelkarnPluginErrorCode FakeHost::ServeSendStatus(const _VelkarnPluginSendStatus& p)
{
  if (p.output == nullptr)
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  RestAnswer& answer = GetOutputState(p.output)->answer;
  answer.answerCalls++;
  answer.kind = RestAnswer::Kind_Status;
  answer.status = p.status;
  return VelkarnPluginErrorCode_Success;
}

VelkarnPluginErrorCode FakeHost::ServeRefuseMethod(const _VelkarnPluginRefuseMethod& p)
{
  if (p.output == nullptr || p.allowedMethods == nullptr)
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  RestAnswer& answer = GetOutputState(p.output)->answer;
  answer.answerCalls++;
  answer.kind = RestAnswer::Kind_Refused;
  answer.allowedMethods = p.allowedMethods;
  return VelkarnPluginErrorCode_Success;
}

// Records the call, lets the test hook override the answer, and otherwise answers from the
// in-memory model. The hook runs without the lock; the model is then read under it, which
// AnswerFromModel needs.
VelkarnPluginErrorCode FakeHost::ServeCallHostRest(const _VelkarnPluginCallHostRest& p)
{
  if (p.target == nullptr || p.uri == nullptr || (p.bodySize != 0 && p.body == nullptr) ||
      (p.headersCount != 0 && (p.headersKeys == nullptr || p.headersValues == nullptr)))
  {
    return VelkarnPluginErrorCode_NullPointer;
  }

  HostRestCall call;
  call.method = p.method;
  call.uri = p.uri;
  if (p.body != nullptr)
  {
    call.body.assign(static_cast<const char*>(p.body), p.bodySize);
  }
  for (uint32_t i = 0; i < p.headersCount; i++)
  {
    call.headers.emplace_back(p.headersKeys[i] == nullptr ? "" : p.headersKeys[i],
                              p.headersValues[i] == nullptr ? "" : p.headersValues[i]);
  }
  call.throughPlugins = (p.throughPlugins != 0);

  HostRestHook hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hostRestCalls_.push_back(call);
    hook = hostRestHook_;
  }

  std::optional<HostRestAnswer> overridden;
  if (hook)
  {
    // A hook that returns nullopt lets the model answer.
    overridden = hook(call);
  }

  std::lock_guard<std::mutex> lock(mutex_);
  HostRestAnswer answer = overridden ? *overridden : AnswerFromModel(call);

  // The target is cleared first, so a failure or an empty body always leaves it null with size 0.
  p.target->data = nullptr;
  p.target->size = 0;
  if (answer.code == VelkarnPluginErrorCode_Success && !answer.body.empty())
  {
    p.target->data = Allocate(answer.body.size());
    std::memcpy(p.target->data, answer.body.data(), answer.body.size());
    p.target->size = static_cast<uint32_t>(answer.body.size());
  }
  return answer.code;
}
