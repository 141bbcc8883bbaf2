#pragma once

#include "Sdk/VelkarnPluginSdk.h"

#include <json/value.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// In-process stand-in for the Velkarn host, behind a real plug-in context.
//
// The host access layer accepts its context only once per process, so the fake
// host is a process-wide singleton: install its context once (FakeHostInstall.h)
// and call Reset() in every fixture's SetUp.
//
// Every public member is thread-safe: the plug-in's worker threads call the
// services while the test thread inspects and changes the state. Callbacks of
// the plug-in (route handlers, change listener) and of the test (hooks,
// handlers) are always called without the fake host's lock held, so they may
// call back into the services or into the fake host.
//
// Every buffer and text handed to the plug-in is allocated here and counted;
// the context's Free releases it. CountOutstandingAllocations() tells how many
// allocations made since the last Reset() are still unreleased.
class FakeHost
{
public:
  struct LogLine
  {
    VelkarnPluginLogSeverity severity;
    std::string message;
  };

  struct PluginInfo
  {
    std::string pluginName;
    VelkarnPluginInfoKind kind;
    std::string value;
  };

  struct Route
  {
    std::string regularExpression;
    VelkarnPluginRestCallback callback;
  };

  // What a route handler answered.
  struct RestAnswer
  {
    enum Kind
    {
      Kind_None,    // the handler answered nothing
      Kind_Answer,  // SendAnswer
      Kind_Status,  // SendStatus
      Kind_Refused  // RefuseMethod
    };

    bool routeFound = false;  // false: no registered route matches the URI
    VelkarnPluginErrorCode code = VelkarnPluginErrorCode_Success;  // the handler's result
    Kind kind = Kind_None;
    unsigned int answerCalls = 0;  // SendAnswer, SendStatus and RefuseMethod calls made
    std::string body;
    std::string mimeType;
    uint16_t status = 0;  // SendStatus's or SendAnswerWithStatus's status
    std::string allowedMethods;

    // The HTTP status a client would see: 405 for a refusal, the error code's
    // status for a non-zero code, else 200 or the sent status; 404 when no
    // route matches.
    uint16_t GetHttpStatus() const;
  };

  struct HostRestCall
  {
    VelkarnPluginHttpMethod method;
    std::string uri;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // as passed, in order
    bool throughPlugins;
  };

  // An answer to an internal REST call. A non-zero code leaves the target
  // buffer empty; an empty body is handed back as an empty buffer.
  struct HostRestAnswer
  {
    VelkarnPluginErrorCode code = VelkarnPluginErrorCode_Success;
    std::string body;
  };

  // Returns an answer to replace the in-memory model's, or nothing to let the
  // model answer.
  typedef std::function<std::optional<HostRestAnswer>(const HostRestCall&)> HostRestHook;

  // One CallRemoteHttp record, copied into plain values. Null pointers of the
  // record are std::nullopt (texts) or flagged (arrays, body).
  struct RemoteHttpRequest
  {
    VelkarnPluginHttpMethod method = VelkarnPluginHttpMethod_Get;
    std::string url;
    uint32_t headersCount = 0;
    bool headersKeysNull = true;
    bool headersValuesNull = true;
    std::vector<std::pair<std::string, std::string>> headers;  // exactly as passed, in order
    bool bodyNull = true;
    std::string body;
    std::optional<std::string> username;
    std::optional<std::string> password;
    uint32_t timeout = 0;
    std::optional<std::string> certificateFile;
    std::optional<std::string> certificateKeyFile;
    std::optional<std::string> certificateKeyPassword;
    uint8_t pkcs11 = 0;
    bool httpStatusNull = true;
    bool answerBodyNull = true;
    bool answerHeadersNull = true;

    // The value of the first header of that name (case-insensitive), if any.
    std::optional<std::string> FindHeader(const std::string& name) const;
  };

  struct RemoteHttpAnswer
  {
    VelkarnPluginErrorCode code = VelkarnPluginErrorCode_Success;
    uint16_t status = 200;
    std::map<std::string, std::string> headers;  // turned into a JSON object of strings
    std::optional<std::string> rawHeaders;       // when set, the headers buffer verbatim ("" = empty buffer)
    std::string body;
    bool fillBuffersOnError = false;  // a failing host normally leaves both buffers empty
    // Why nothing answered: what GetLastHttpFailure then tells the thread
    // that made this call (and only that thread), as the real host does.
    VelkarnPluginHttpFailure transportFailure = VelkarnPluginHttpFailure_None;
  };

  // Called without the fake host's lock; "raw" is the plug-in's own record,
  // valid during the call (e.g. to forward it to a real HTTP client).
  typedef std::function<RemoteHttpAnswer(const RemoteHttpRequest& request,
                                         const _VelkarnPluginCallRemoteHttp& raw)>
      RemoteHttpHandler;

  static FakeHost& Get();

  // The context record to hand to the plug-in; the same pointer for the whole
  // process.
  VelkarnPluginContext* GetContext();

  // Back to a fresh host: no logs, no plug-in info, no properties, host
  // configuration "{}", no failures, no routes, no listener, no instances, no
  // changes, no peers, DICOMweb root "/dicom-web/" with no servers, plug-ins
  // ["zenbar-cloud"], no hooks, no remote calls, the remote handler failing
  // with VelkarnPluginErrorCode_NetworkProtocol, version "2.0.0". Allocations
  // made before are no longer counted as outstanding (but still released).
  void Reset();

  void SetHostVersion(const std::string& version);

  // --- Allocations --------------------------------------------------------
  size_t CountOutstandingAllocations() const;
  size_t CountAllocations() const;   // since the last Reset()
  size_t CountUnknownFrees() const;  // Free() of a pointer this host never gave (or gave twice)

  // --- Failures on demand --------------------------------------------------
  // Every later call of the service returns "code" (without any effect) until
  // Reset() or ClearServiceFailure().
  void FailService(VelkarnPluginService service, VelkarnPluginErrorCode code);
  void ClearServiceFailure(VelkarnPluginService service);
  size_t CountServiceCalls(VelkarnPluginService service) const;

  // --- Logs ----------------------------------------------------------------
  std::vector<LogLine> GetLogs() const;
  void ClearLogs();
  // Lines of that severity whose text contains "fragment".
  size_t CountLogs(VelkarnPluginLogSeverity severity, const std::string& fragment) const;
  bool HasLog(VelkarnPluginLogSeverity severity, const std::string& fragment) const;
  bool HasExactLog(VelkarnPluginLogSeverity severity, const std::string& message) const;

  // --- Plug-in information ---------------------------------------------------
  std::vector<PluginInfo> GetPluginInfos() const;

  // --- Global properties and host configuration -----------------------------
  void SetGlobalProperty(int32_t property, const std::string& value);
  bool LookupGlobalProperty(std::string& value, int32_t property) const;
  void SetHostConfiguration(const std::string& jsonText);
  // ReadHostConfiguration then succeeds without giving any text.
  void SetHostConfigurationAbsent();

  // --- Routes ----------------------------------------------------------------
  std::vector<Route> GetRoutes() const;
  // Sends a request to the first registered route whose expression matches the
  // whole URI, with its capture groups. routeFound is false when none matches.
  RestAnswer CallRoute(VelkarnPluginHttpMethod method, const std::string& uri, const std::string& body = "",
                       const std::map<std::string, std::string>& getArguments = {},
                       const std::map<std::string, std::string>& headers = {});
  // Calls a handler directly, with the given groups.
  RestAnswer CallHandler(VelkarnPluginRestCallback callback, VelkarnPluginHttpMethod method,
                         const std::string& uri, const std::vector<std::string>& groups = {},
                         const std::string& body = "",
                         const std::map<std::string, std::string>& getArguments = {},
                         const std::map<std::string, std::string>& headers = {});

  // --- Change listener --------------------------------------------------------
  bool HasChangeListener() const;
  // Calls the registered listener; VelkarnPluginErrorCode_BadSequenceOfCalls when none.
  VelkarnPluginErrorCode FireChange(VelkarnPluginChangeType changeType,
                                    VelkarnPluginResourceType resourceType, const std::string& resourceId);

  // --- In-memory model of the host's REST API ---------------------------------
  // Stores an instance whose description is {"ID", "FileSize",
  // "MainDicomTags": {"SOPInstanceUID"}} and logs a change "NewInstance".
  // Returns the change's sequence number.
  int64_t AddInstance(const std::string& id, const std::string& sopInstanceUid, const std::string& file);
  void SetInstanceDescription(const std::string& id, const Json::Value& description);
  bool HasInstance(const std::string& id) const;
  std::vector<std::string> ListInstances() const;
  void SetInstanceMetadata(const std::string& id, const std::string& key, const std::string& value);
  bool LookupInstanceMetadata(std::string& value, const std::string& id, const std::string& key) const;
  // Appends a change ("NewInstance", "Deleted"... and "Instance", "Patient"...).
  int64_t AddChange(const std::string& changeType, const std::string& resourceType, const std::string& id);
  // Whether "/changes?last" answers the end of the log (on by default); off,
  // the argument is ignored, as by a host that does not know it.
  void SetSupportsLastChange(bool supported) { supportsLastChange_ = supported; }
  void SetPeer(const std::string& name, const Json::Value& declaration);
  bool LookupPeer(Json::Value& declaration, const std::string& name) const;
  // Empty root: the DICOMweb module is absent.
  void SetDicomWebRoot(const std::string& root);
  void SetDicomWebServer(const std::string& name, const Json::Value& declaration);
  bool LookupDicomWebServer(Json::Value& declaration, const std::string& name) const;
  void SetPlugins(const std::vector<std::string>& names);

  void SetHostRestHook(HostRestHook hook);
  std::vector<HostRestCall> GetHostRestCalls() const;
  void ClearHostRestCalls();

  // --- Outgoing HTTP ------------------------------------------------------------
  void SetRemoteHttpHandler(RemoteHttpHandler handler);
  // Convenience: every remote call gets this answer.
  void SetRemoteHttpAnswer(const RemoteHttpAnswer& answer);
  std::vector<RemoteHttpRequest> GetRemoteHttpRequests() const;
  size_t CountRemoteHttpRequests() const;
  void ClearRemoteHttpRequests();

  // Polls "predicate" (which may call this host) until it holds or the timeout
  // passes; returns its last value.
  static bool WaitUntil(const std::function<bool()>& predicate,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

private:
  struct Instance
  {
    Json::Value description;
    std::string file;
    std::map<std::string, std::string> metadata;
  };

  struct Change
  {
    int64_t seq;
    std::string changeType;
    std::string resourceType;
    std::string id;
    std::string date;
  };

  FakeHost();

  static VelkarnPluginErrorCode InvokeServiceEntry(VelkarnPluginContext* context,
                                                   VelkarnPluginService service, const void* parameters);
  static void FreeEntry(void* buffer);

  VelkarnPluginErrorCode InvokeService(VelkarnPluginService service, const void* parameters);
  VelkarnPluginErrorCode ServeWriteHostLog(const _VelkarnPluginWriteHostLog& p);
  VelkarnPluginErrorCode ServeSetPluginInfo(const _VelkarnPluginSetPluginInfo& p);
  VelkarnPluginErrorCode ServeReadGlobalProperty(const _VelkarnPluginReadGlobalProperty& p);
  VelkarnPluginErrorCode ServeWriteGlobalProperty(const _VelkarnPluginWriteGlobalProperty& p);
  VelkarnPluginErrorCode ServeReadHostConfiguration(const _VelkarnPluginReadHostConfiguration& p);
  VelkarnPluginErrorCode ServeCallRemoteHttp(const _VelkarnPluginCallRemoteHttp& p);
  static VelkarnPluginErrorCode ServeGetLastHttpFailure(const _VelkarnPluginGetLastHttpFailure& p);
  VelkarnPluginErrorCode ServeGetLastHttpRefusal(const _VelkarnPluginGetLastHttpRefusal& p);
  VelkarnPluginErrorCode ServeRegisterChangeListener(const _VelkarnPluginRegisterChangeListener& p);
  VelkarnPluginErrorCode ServeRegisterRoute(const _VelkarnPluginRegisterRoute& p);
  VelkarnPluginErrorCode ServeSendAnswer(const _VelkarnPluginSendAnswer& p);
  VelkarnPluginErrorCode ServeSendStatus(const _VelkarnPluginSendStatus& p);
  VelkarnPluginErrorCode ServeSendAnswerWithStatus(const _VelkarnPluginSendAnswerWithStatus& p);
  VelkarnPluginErrorCode ServeRefuseMethod(const _VelkarnPluginRefuseMethod& p);
  VelkarnPluginErrorCode ServeCallHostRest(const _VelkarnPluginCallHostRest& p);

  HostRestAnswer AnswerFromModel(const HostRestCall& call);  // requires mutex_
  HostRestAnswer AnswerInstances(const HostRestCall& call, const std::vector<std::string>& parts);
  HostRestAnswer AnswerChanges(const std::string& query);
  HostRestAnswer AnswerCollection(std::map<std::string, Json::Value>& collection, const HostRestCall& call,
                                  const std::vector<std::string>& parts, size_t nameIndex);
  int64_t AppendChange(const std::string& changeType, const std::string& resourceType, const std::string& id);

  void* Allocate(size_t size);                  // requires mutex_
  char* AllocateText(const std::string& text);  // requires mutex_
  void Free(void* buffer);

  mutable std::mutex mutex_;  // guards every field below
  VelkarnPluginContext context_;
  std::string version_;
  std::map<void*, uint64_t> allocations_;  // live pointer -> generation
  uint64_t generation_ = 0;
  size_t allocationsSinceReset_ = 0;
  size_t unknownFrees_ = 0;
  std::map<VelkarnPluginService, VelkarnPluginErrorCode> failures_;
  std::map<VelkarnPluginService, size_t> serviceCalls_;
  std::vector<LogLine> logs_;
  std::vector<PluginInfo> pluginInfos_;
  std::map<int32_t, std::string> globalProperties_;
  std::optional<std::string> hostConfiguration_;
  std::vector<Route> routes_;
  VelkarnPluginOnChangeCallback changeListener_ = nullptr;
  std::map<std::string, Instance> instances_;
  std::vector<Change> changes_;
  bool supportsLastChange_ = true;
  int64_t lastSeq_ = 0;
  std::map<std::string, Json::Value> peers_;
  std::string dicomWebRoot_;
  std::map<std::string, Json::Value> dicomWebServers_;
  std::vector<std::string> plugins_;
  HostRestHook hostRestHook_;
  std::vector<HostRestCall> hostRestCalls_;
  RemoteHttpHandler remoteHttpHandler_;
  std::vector<RemoteHttpRequest> remoteHttpRequests_;
};
