// The plug-in manager's core: routes, change listeners, what the REST API
// shows of the plug-ins, and the table of the interface's services (each
// served in PluginServices.cpp; loading is in PluginLoading.cpp).

#include "Host/Sources/LoadedPlugin.h"

#include "Host/Logging/HostLog.h"
#include "Host/Sources/HostException.h"
#include "Host/Sources/TemporaryFile.h"

#include <mutex>

namespace VelkarnHost
{
// Turns a service function that takes its own parameter record into the uniform Handler signature
// of the service table. The cast relies on the caller having passed the record type that belongs
// to that service number.
template <typename Parameters,
          VelkarnPluginErrorCode (PluginManager::*Serve)(PluginManager::LoadedPlugin&, const Parameters&)>
VelkarnPluginErrorCode PluginManager::Adapt(PluginManager& manager, LoadedPlugin& plugin,
                                            const void* parameters)
{
  return (manager.*Serve)(plugin, *static_cast<const Parameters*>(parameters));
}

PluginManager::PluginManager(const HostConfiguration& configuration, const std::string& version,
                             ServerIndex& index, const OutgoingHttpSettings& httpSettings,
                             InternalRestCall restCall)
    : configuration_(configuration),
      version_(version),
      index_(index),
      http_(httpSettings),
      restCall_(std::move(restCall))
{
}

PluginManager::~PluginManager()
{
  // Finalises whatever is still loaded. After an earlier FinalizePlugins, plugins_ is empty and
  // this call does nothing.
  FinalizePlugins();
}

bool PluginManager::HandleRoute(const RestRequest& request, RestAnswer& answer)
{
  Route route;
  boost::smatch match;
  bool found = false;
  std::string pluginName;
  {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    for (const Route& candidate : routes_)
    {
      // Routes are tried in registration order, and the first whose expression matches the whole
      // URI wins. Routes of inactive plug-ins are skipped.
      if (candidate.plugin->active &&
          boost::regex_match(request.uri, match, candidate.expression->expression))
      {
        // The route is copied so that the callback runs after the shared lock is released, and the
        // plug-in's service calls do not run under mutex_.
        route = candidate;
        pluginName = candidate.plugin->name;
        found = true;
        break;
      }
    }
  }
  if (!found)
  {
    return false;
  }

  // Capture groups from index 1 on (match[0] is the whole URI) are copied into strings that live
  // until the callback returns, and the plug-in receives pointers to those strings.
  std::vector<std::string> groups;
  for (size_t i = 1; i < match.size(); i++)
  {
    groups.push_back(match[i].str());
  }
  std::vector<const char*> groupPointers;
  for (const std::string& group : groups)
  {
    groupPointers.push_back(group.c_str());
  }
  // GET arguments and headers are passed as parallel key and value arrays, in the request's order,
  // pointing into the request's own strings.
  std::vector<const char*> getKeys;
  std::vector<const char*> getValues;
  for (const auto& argument : request.getArguments)
  {
    getKeys.push_back(argument.first.c_str());
    getValues.push_back(argument.second.c_str());
  }
  std::vector<const char*> headerKeys;
  std::vector<const char*> headerValues;
  for (const auto& header : request.headers)
  {
    headerKeys.push_back(header.first.c_str());
    headerValues.push_back(header.second.c_str());
  }

  // Plug-ins take bodies in memory: one that the server kept in a file is
  // read for them.
  const std::string bodyFromFile = request.bodyFile ? request.bodyFile->ReadAll() : std::string();
  // body refers to whichever string holds the content. bodyFromFile must outlive the callback,
  // since httpRequest points into it.
  const std::string& body = request.bodyFile ? bodyFromFile : request.body;

  VelkarnPluginHttpRequest httpRequest{};
  httpRequest.method = request.method;
  httpRequest.groupsCount = static_cast<uint32_t>(groupPointers.size());
  // An empty array is passed as a null pointer with a count of 0.
  httpRequest.groups = groupPointers.empty() ? nullptr : groupPointers.data();
  httpRequest.getCount = static_cast<uint32_t>(getKeys.size());
  httpRequest.getKeys = getKeys.empty() ? nullptr : getKeys.data();
  httpRequest.getValues = getValues.empty() ? nullptr : getValues.data();
  httpRequest.body = body.empty() ? nullptr : body.data();
  httpRequest.bodySize = static_cast<uint32_t>(body.size());
  httpRequest.headersCount = static_cast<uint32_t>(headerKeys.size());
  httpRequest.headersKeys = headerKeys.empty() ? nullptr : headerKeys.data();
  httpRequest.headersValues = headerValues.empty() ? nullptr : headerValues.data();

  // The callback receives output, and its answered flag and answer are read back once the call
  // returns.
  _VelkarnPluginRestOutput_t output;
  output.pluginName = pluginName;
  output.uri = request.uri;

  // If the callback throws, code stays PluginEngine, so a plug-in that throws without answering
  // ends in a HostException carrying PluginEngine.
  VelkarnPluginErrorCode code = VelkarnPluginErrorCode_PluginEngine;
  try
  {
    code = route.callback(&output, request.uri.c_str(), &httpRequest);
  }
  catch (...)
  {
    LogError("plug-in \"" + pluginName + "\" let an exception escape from its route " + route.source);
  }

  // An answer that was already given wins over the returned code; a later error code is only
  // logged.
  if (output.answered)
  {
    if (code != VelkarnPluginErrorCode_Success)
    {
      LogWarning("plug-in \"" + pluginName + "\" answered " + request.uri +
                 " and then returned the error code " + std::to_string(code) + "; the answer stands");
    }
    answer = std::move(output.answer);
    return true;
  }
  // With no answer and an error code, the code reaches the caller as a HostException.
  if (code != VelkarnPluginErrorCode_Success)
  {
    throw HostException(code);
  }
  // With no answer and Success, the call still fails, reported as InternalError.
  LogError("plug-in \"" + pluginName + "\" sent no answer to " + MethodToString(request.method) + " " +
           request.uri);
  throw HostException(VelkarnPluginErrorCode_InternalError, "the plug-in sent no answer");
}

void PluginManager::NotifyChange(VelkarnPluginChangeType changeType, VelkarnPluginResourceType resourceType,
                                 const std::string& id)
{
  // Active listeners are copied under a shared lock and called after the lock is released, so
  // their service calls do not run under mutex_. A listener added during delivery misses this
  // change.
  std::vector<Listener> listeners;
  {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    for (const Listener& listener : listeners_)
    {
      if (listener.plugin->active)
      {
        listeners.push_back(listener);
      }
    }
  }
  // Each listener is called even when an earlier one returns an error or throws; both cases are
  // only logged.
  for (const Listener& listener : listeners)
  {
    try
    {
      const VelkarnPluginErrorCode code = listener.callback(changeType, resourceType, id.c_str());
      if (code != VelkarnPluginErrorCode_Success)
      {
        LogWarning("plug-in \"" + listener.plugin->name + "\" returned the code " + std::to_string(code) +
                   " for change " + std::to_string(changeType));
      }
    }
    catch (...)
    {
      LogError("plug-in \"" + listener.plugin->name + "\" let an exception escape from its change listener");
    }
  }
}

// Returns the names of all loaded plug-ins, active or not, in loading order.
std::vector<std::string> PluginManager::ListPluginNames() const
{
  std::shared_lock<std::shared_mutex> lock(mutex_);
  std::vector<std::string> names;
  for (const auto& plugin : plugins_)
  {
    names.push_back(plugin->name);
  }
  return names;
}

// ID and Name both carry the plug-in's name, the key under which LoadLibrary refuses duplicates.
// An unknown name returns false and leaves description untouched.
bool PluginManager::DescribePlugin(const std::string& name, Json::Value& description) const
{
  std::shared_lock<std::shared_mutex> lock(mutex_);
  for (const auto& plugin : plugins_)
  {
    if (plugin->name == name)
    {
      description = Json::objectValue;
      description["ID"] = plugin->name;
      description["Name"] = plugin->name;
      description["Version"] = plugin->version;
      description["Description"] = plugin->description;
      description["RootUri"] = plugin->rootUri;
      description["Path"] = plugin->path;
      description["Active"] = plugin->active;
      return true;
    }
  }
  return false;
}

// Concatenates the explorer scripts of active plug-ins in loading order, each preceded by a
// comment line naming its plug-in. The result is empty when no plug-in has a script.
std::string PluginManager::GetExplorerScripts() const
{
  std::shared_lock<std::shared_mutex> lock(mutex_);
  std::string scripts;
  for (const auto& plugin : plugins_)
  {
    if (plugin->active && !plugin->explorerScript.empty())
    {
      scripts +=
          "// Explorer script of the plug-in \"" + plugin->name + "\"\n" + plugin->explorerScript + "\n";
    }
  }
  return scripts;
}

// The single function every plug-in calls through its context's InvokeService. It recovers the
// plug-in from hostData and turns each exception into an error code, so none propagates out to the
// plug-in.
VelkarnPluginErrorCode PluginManager::InvokeServiceEntry(VelkarnPluginContext* context,
                                                         VelkarnPluginService service, const void* parameters)
{
  // A null context, hostData or parameters is refused before any cast, since every service takes a
  // parameter record.
  if (context == nullptr || context->hostData == nullptr)
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  if (parameters == nullptr)
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  LoadedPlugin& plugin = *static_cast<LoadedPlugin*>(context->hostData);
  try
  {
    return plugin.manager->InvokeService(plugin, service, parameters);
  }
  catch (const HostException& e)
  {
    LogError("Service " + std::to_string(service) + " called by \"" + plugin.name +
             "\" failed: " + e.Describe());
    return e.GetErrorCode();
  }
  catch (const std::bad_alloc&)
  {
    return VelkarnPluginErrorCode_NotEnoughMemory;
  }
  catch (const std::exception& e)
  {
    LogError("Service " + std::to_string(service) + " called by \"" + plugin.name + "\" failed: " + e.what());
    return VelkarnPluginErrorCode_InternalError;
  }
  catch (...)
  {
    return VelkarnPluginErrorCode_InternalError;
  }
}

VelkarnPluginErrorCode PluginManager::InvokeService(LoadedPlugin& plugin, VelkarnPluginService service,
                                                    const void* parameters)
{
  typedef VelkarnPluginErrorCode (*Handler)(PluginManager&, LoadedPlugin&, const void*);
  // A function-local static, built once on first use with thread-safe initialisation. Each entry
  // pairs one service number with Adapt instantiated for that service's record type.
  static const struct
  {
    VelkarnPluginService service;
    Handler handler;
  } services[] = {
      {VelkarnPluginService_WriteHostLog, Adapt<_VelkarnPluginWriteHostLog, &PluginManager::WriteHostLog>},
      {VelkarnPluginService_SetPluginInfo, Adapt<_VelkarnPluginSetPluginInfo, &PluginManager::SetPluginInfo>},
      {VelkarnPluginService_ReadGlobalProperty,
       Adapt<_VelkarnPluginReadGlobalProperty, &PluginManager::ReadGlobalProperty>},
      {VelkarnPluginService_WriteGlobalProperty,
       Adapt<_VelkarnPluginWriteGlobalProperty, &PluginManager::WriteGlobalProperty>},
      {VelkarnPluginService_ReadHostConfiguration,
       Adapt<_VelkarnPluginReadHostConfiguration, &PluginManager::ReadHostConfiguration>},
      {VelkarnPluginService_CallRemoteHttp,
       Adapt<_VelkarnPluginCallRemoteHttp, &PluginManager::CallRemoteHttp>},
      {VelkarnPluginService_GetLastHttpFailure,
       Adapt<_VelkarnPluginGetLastHttpFailure, &PluginManager::GetLastHttpFailure>},
      {VelkarnPluginService_RegisterChangeListener,
       Adapt<_VelkarnPluginRegisterChangeListener, &PluginManager::RegisterChangeListener>},
      {VelkarnPluginService_RegisterRoute, Adapt<_VelkarnPluginRegisterRoute, &PluginManager::RegisterRoute>},
      {VelkarnPluginService_SendAnswer, Adapt<_VelkarnPluginSendAnswer, &PluginManager::SendAnswer>},
      {VelkarnPluginService_SendStatus, Adapt<_VelkarnPluginSendStatus, &PluginManager::SendStatus>},
      {VelkarnPluginService_SendAnswerWithStatus,
       Adapt<_VelkarnPluginSendAnswerWithStatus, &PluginManager::SendAnswerWithStatus>},
      {VelkarnPluginService_RefuseMethod, Adapt<_VelkarnPluginRefuseMethod, &PluginManager::RefuseMethod>},
      {VelkarnPluginService_CallHostRest, Adapt<_VelkarnPluginCallHostRest, &PluginManager::CallHostRest>},
      {VelkarnPluginService_CallRemoteHttpCancellable,
       Adapt<_VelkarnPluginCallRemoteHttpCancellable, &PluginManager::CallRemoteHttpCancellable>},
      {VelkarnPluginService_GetLastHttpRefusal,
       Adapt<_VelkarnPluginGetLastHttpRefusal, &PluginManager::GetLastHttpRefusal>},
  };

  // A linear search: the first entry with the requested number handles the call. An unknown number
  // is logged and returned as UnknownPluginService, not thrown.
  for (const auto& entry : services)
  {
    if (entry.service == service)
    {
      return entry.handler(*this, plugin, parameters);
    }
  }
  LogError("plug-in \"" + plugin.name + "\" called the unknown service " + std::to_string(service));
  return VelkarnPluginErrorCode_UnknownPluginService;
}
}  // namespace VelkarnHost
