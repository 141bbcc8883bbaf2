#pragma once

#include "Host/OutgoingHttp/OutgoingHttpClient.h"
#include "Host/Sources/HostConfiguration.h"
#include "Host/Sources/IPluginDirectory.h"
#include "Host/Sources/RestTypes.h"
#include "Host/Sources/ServerIndex.h"
#include "Sdk/VelkarnPluginSdk.h"

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace VelkarnHost
{
// Loads the plug-ins with dlopen, hands each one its context record, serves
// every service of the plug-in interface, and calls their routes and change
// listeners. Thread-safe: routes may be served while plug-ins register theirs.
class PluginManager : public IPluginDirectory
{
public:
  // The host's internal REST API, as seen by a plug-in's CallHostRest.
  // Returns 0 with the answer filled, or the error code of the call.
  using InternalRestCall = std::function<VelkarnPluginErrorCode(const RestRequest& request,
                                                                bool throughPlugins, RestAnswer& answer)>;

  PluginManager(const HostConfiguration& configuration, const std::string& version, ServerIndex& index,
                const OutgoingHttpSettings& httpSettings, InternalRestCall restCall);

  // Finalises and unloads what is still loaded.
  ~PluginManager() override;

  // Loads each path in order: a library, or a folder whose ".so" files are
  // all loaded in name order. Throws ConfigurationError, naming the option
  // "Plugins" and the reason, for a library that cannot be loaded, lacks an
  // entry point or has the name of one already loaded (those loaded before
  // stay, to be finalised). A plug-in that refuses to start is logged and
  // stays loaded but inert; the host goes on.
  // Called once, from the main thread, before any change is delivered.
  void LoadPlugins(const std::vector<std::string>& paths);

  // Calls the first route whose expression matches the whole URI. False when
  // none matches. On a handler's error code, throws HostException with it.
  bool HandleRoute(const RestRequest& request, RestAnswer& answer);

  // Hands one change to every listener, in registration order. Called on the
  // change dispatcher's thread only.
  void NotifyChange(VelkarnPluginChangeType changeType, VelkarnPluginResourceType resourceType,
                    const std::string& id);

  // Cancels every outgoing request of the plug-ins, in flight or to come:
  // the host stops, and no plug-in may hold it up waiting for a destination.
  void CancelOutgoingRequests() { http_.CancelAll(); }

  // Calls every plug-in's finalise entry point, then unloads them, in reverse
  // loading order. Called once, from the main thread, after the last change.
  void FinalizePlugins();

  std::vector<std::string> ListPluginNames() const override;
  bool DescribePlugin(const std::string& name, Json::Value& description) const override;
  std::string GetExplorerScripts() const override;

  struct LoadedPlugin;

private:
  struct RouteExpression;

  struct Route
  {
    std::shared_ptr<const RouteExpression> expression;
    std::string source;
    VelkarnPluginRestCallback callback;
    const LoadedPlugin* plugin;
  };

  struct Listener
  {
    VelkarnPluginOnChangeCallback callback;
    const LoadedPlugin* plugin;
  };

  void LoadLibrary(const std::string& path);

  // The plug-in interface's single entry, then the table that calls the
  // function of each service (PluginServices.cpp).
  static VelkarnPluginErrorCode InvokeServiceEntry(VelkarnPluginContext* context,
                                                   VelkarnPluginService service, const void* parameters);
  VelkarnPluginErrorCode InvokeService(LoadedPlugin& plugin, VelkarnPluginService service,
                                       const void* parameters);

  // Calls "Serve" with "parameters" as its own record: the table's form.
  template <typename Parameters,
            VelkarnPluginErrorCode (PluginManager::*Serve)(LoadedPlugin&, const Parameters&)>
  static VelkarnPluginErrorCode Adapt(PluginManager& manager, LoadedPlugin& plugin, const void* parameters);

  VelkarnPluginErrorCode WriteHostLog(LoadedPlugin& plugin, const _VelkarnPluginWriteHostLog& p);
  VelkarnPluginErrorCode SetPluginInfo(LoadedPlugin& plugin, const _VelkarnPluginSetPluginInfo& p);
  VelkarnPluginErrorCode ReadGlobalProperty(LoadedPlugin& plugin, const _VelkarnPluginReadGlobalProperty& p);
  VelkarnPluginErrorCode WriteGlobalProperty(LoadedPlugin& plugin,
                                             const _VelkarnPluginWriteGlobalProperty& p);
  VelkarnPluginErrorCode ReadHostConfiguration(LoadedPlugin& plugin,
                                               const _VelkarnPluginReadHostConfiguration& p);
  VelkarnPluginErrorCode CallRemoteHttp(LoadedPlugin& plugin, const _VelkarnPluginCallRemoteHttp& p);
  VelkarnPluginErrorCode CallRemoteHttpCancellable(LoadedPlugin& plugin,
                                                   const _VelkarnPluginCallRemoteHttpCancellable& p);
  VelkarnPluginErrorCode PerformRemoteHttp(const _VelkarnPluginCallRemoteHttp& p,
                                           const std::function<bool()>& isCancelled);
  VelkarnPluginErrorCode GetLastHttpFailure(LoadedPlugin& plugin, const _VelkarnPluginGetLastHttpFailure& p);
  VelkarnPluginErrorCode GetLastHttpRefusal(LoadedPlugin& plugin, const _VelkarnPluginGetLastHttpRefusal& p);
  VelkarnPluginErrorCode RegisterChangeListener(LoadedPlugin& plugin,
                                                const _VelkarnPluginRegisterChangeListener& p);
  VelkarnPluginErrorCode RegisterRoute(LoadedPlugin& plugin, const _VelkarnPluginRegisterRoute& p);
  VelkarnPluginErrorCode SendAnswer(LoadedPlugin& plugin, const _VelkarnPluginSendAnswer& p);
  VelkarnPluginErrorCode SendStatus(LoadedPlugin& plugin, const _VelkarnPluginSendStatus& p);
  VelkarnPluginErrorCode SendAnswerWithStatus(LoadedPlugin& plugin,
                                              const _VelkarnPluginSendAnswerWithStatus& p);
  VelkarnPluginErrorCode RefuseMethod(LoadedPlugin& plugin, const _VelkarnPluginRefuseMethod& p);
  VelkarnPluginErrorCode CallHostRest(LoadedPlugin& plugin, const _VelkarnPluginCallHostRest& p);

  void ForgetRegistrations(const LoadedPlugin* plugin);

  const HostConfiguration& configuration_;
  std::string version_;
  ServerIndex& index_;
  OutgoingHttpClient http_;
  InternalRestCall restCall_;

  mutable std::shared_mutex mutex_;  // guards plugins_' descriptions, routes_ and listeners_
  std::vector<std::unique_ptr<LoadedPlugin>> plugins_;
  std::vector<Route> routes_;
  std::vector<Listener> listeners_;
};
}  // namespace VelkarnHost
