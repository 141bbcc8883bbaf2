#include "Host/Sources/PluginManager.h"

#include "Host/Logging/HostLog.h"
#include "Host/Sources/HostConfiguration.h"
#include "Host/Sources/HostException.h"
#include "Host/Sources/JsonTools.h"
#include "Host/Sources/UriTools.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>

// The answer handle of one request to a plug-in route. The interface only
// declares it; the host gives it its content.
struct _VelkarnPluginRestOutput_t
{
  VelkarnHost::RestAnswer answer;
  bool answered = false;
  std::string pluginName;
  std::string uri;
};

namespace VelkarnHost
{
struct PluginManager::LoadedPlugin
{
  VelkarnPluginContext context{};  // its hostData points back to this record
  PluginManager* manager = nullptr;
  std::string path;
  void* handle = nullptr;
  void (*finalize)() = nullptr;
  std::string name;
  std::string version;
  std::string description;
  std::string rootUri;
  std::string explorerScript;
  bool active = false;  // initialised successfully; only active plug-ins are called
};

namespace
{
[[noreturn]] void RefusePlugin(const std::string& reason)
{
  throw ConfigurationError("Bad configuration option \"Plugins\": " + reason);
}

// What the host allocates for a plug-in is released by the context's Free.
void FreeHostMemory(void* buffer)
{
  std::free(buffer);
}

char* CopyText(const std::string& text)
{
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr)
  {
    std::memcpy(copy, text.c_str(), text.size() + 1);
  }
  return copy;
}

VelkarnPluginErrorCode FillBuffer(VelkarnPluginMemoryBuffer& target, const std::string& content)
{
  target.data = nullptr;
  target.size = 0;
  if (content.empty())
  {
    return VelkarnPluginErrorCode_Success;
  }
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

bool IsValidMethod(VelkarnPluginHttpMethod method)
{
  return method >= VelkarnPluginHttpMethod_Get && method <= VelkarnPluginHttpMethod_Delete;
}

template <typename T>
T* LookupSymbol(void* handle, const char* name)
{
  return reinterpret_cast<T*>(dlsym(handle, name));
}
// The transport failure of the last outgoing request made on this thread,
// for VelkarnPluginService_GetLastHttpFailure: a plug-in's outgoing call is
// synchronous on its own thread, so the answer is always its own.
thread_local VelkarnPluginHttpFailure lastHttpFailure_ = VelkarnPluginHttpFailure_None;
}  // namespace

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
  FinalizePlugins();
}

void PluginManager::LoadPlugins(const std::vector<std::string>& paths)
{
  for (const std::string& path : paths)
  {
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
    {
      std::vector<std::string> libraries;
      for (const auto& entry : std::filesystem::directory_iterator(path, error))
      {
        if (entry.path().extension() == ".so" && !std::filesystem::is_directory(entry.path(), error))
        {
          libraries.push_back(entry.path().string());
        }
      }
      std::sort(libraries.begin(), libraries.end());
      for (const std::string& library : libraries)
      {
        LoadLibrary(library);
      }
    }
    else
    {
      LoadLibrary(path);
    }
  }
}

void PluginManager::LoadLibrary(const std::string& path)
{
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr)
  {
    const char* reason = dlerror();
    RefusePlugin("cannot load " + path + ": " + (reason != nullptr ? reason : "unknown reason"));
  }

  auto initialize = LookupSymbol<int32_t(VelkarnPluginContext*)>(handle, "VelkarnPluginInitialize");
  auto finalize = LookupSymbol<void()>(handle, "VelkarnPluginFinalize");
  auto getName = LookupSymbol<const char*()>(handle, "VelkarnPluginGetName");
  auto getVersion = LookupSymbol<const char*()>(handle, "VelkarnPluginGetVersion");
  const std::pair<const char*, bool> entryPoints[] = {
      {"VelkarnPluginInitialize", initialize != nullptr},
      {"VelkarnPluginFinalize", finalize != nullptr},
      {"VelkarnPluginGetName", getName != nullptr},
      {"VelkarnPluginGetVersion", getVersion != nullptr},
  };
  for (const auto& entryPoint : entryPoints)
  {
    if (!entryPoint.second)
    {
      dlclose(handle);
      RefusePlugin(std::string("no entry point ") + entryPoint.first + " in " + path);
    }
  }

  auto plugin = std::make_unique<LoadedPlugin>();
  plugin->manager = this;
  plugin->path = path;
  plugin->handle = handle;
  plugin->finalize = finalize;
  const char* name = getName();
  const char* version = getVersion();
  plugin->name = name != nullptr ? name : "";
  plugin->version = version != nullptr ? version : "";
  plugin->context.hostData = plugin.get();
  plugin->context.velkarnVersion = version_.c_str();
  plugin->context.Free = FreeHostMemory;
  plugin->context.InvokeService = InvokeServiceEntry;

  if (plugin->name.empty())
  {
    dlclose(handle);
    RefusePlugin("cannot load " + path + ": the plug-in has no name");
  }
  {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    for (const auto& other : plugins_)
    {
      if (other->name == plugin->name)
      {
        dlclose(handle);
        RefusePlugin("cannot load " + path + ": a plug-in named \"" + plugin->name +
                     "\" is already loaded from " + other->path);
      }
    }
    plugins_.push_back(std::move(plugin));
  }

  LoadedPlugin& loaded = *plugins_.back();
  LogInfo("Loading plug-in \"" + loaded.name + "\" version " + loaded.version + " from " + path);

  int32_t result = -1;
  try
  {
    result = initialize(&loaded.context);
  }
  catch (...)
  {
    LogError("plug-in " + path + " threw an exception from its initialisation");
  }

  if (result != 0)
  {
    LogError("plug-in " + path + " refused to start (code " + std::to_string(result) + ")");
    ForgetRegistrations(&loaded);
    return;
  }
  std::unique_lock<std::shared_mutex> lock(mutex_);
  loaded.active = true;
}

void PluginManager::ForgetRegistrations(const LoadedPlugin* plugin)
{
  std::unique_lock<std::shared_mutex> lock(mutex_);
  routes_.erase(std::remove_if(routes_.begin(), routes_.end(),
                               [plugin](const Route& route) { return route.plugin == plugin; }),
                routes_.end());
  listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(),
                                  [plugin](const Listener& listener) { return listener.plugin == plugin; }),
                   listeners_.end());
}

void PluginManager::FinalizePlugins()
{
  std::vector<std::unique_ptr<LoadedPlugin>> plugins;
  {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    routes_.clear();
    listeners_.clear();
    plugins.swap(plugins_);
  }
  for (auto it = plugins.rbegin(); it != plugins.rend(); ++it)
  {
    try
    {
      (*it)->finalize();
    }
    catch (...)
    {
      LogError("plug-in " + (*it)->path + " threw an exception from its finalisation");
    }
  }
  for (auto it = plugins.rbegin(); it != plugins.rend(); ++it)
  {
    dlclose((*it)->handle);
  }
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
      if (candidate.plugin->active && boost::regex_match(request.uri, match, candidate.expression))
      {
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

  VelkarnPluginHttpRequest httpRequest{};
  httpRequest.method = request.method;
  httpRequest.groupsCount = static_cast<uint32_t>(groupPointers.size());
  httpRequest.groups = groupPointers.empty() ? nullptr : groupPointers.data();
  httpRequest.getCount = static_cast<uint32_t>(getKeys.size());
  httpRequest.getKeys = getKeys.empty() ? nullptr : getKeys.data();
  httpRequest.getValues = getValues.empty() ? nullptr : getValues.data();
  httpRequest.body = request.body.empty() ? nullptr : request.body.data();
  httpRequest.bodySize = static_cast<uint32_t>(request.body.size());
  httpRequest.headersCount = static_cast<uint32_t>(headerKeys.size());
  httpRequest.headersKeys = headerKeys.empty() ? nullptr : headerKeys.data();
  httpRequest.headersValues = headerValues.empty() ? nullptr : headerValues.data();

  _VelkarnPluginRestOutput_t output;
  output.pluginName = pluginName;
  output.uri = request.uri;

  VelkarnPluginErrorCode code = VelkarnPluginErrorCode_PluginEngine;
  try
  {
    code = route.callback(&output, request.uri.c_str(), &httpRequest);
  }
  catch (...)
  {
    LogError("plug-in \"" + pluginName + "\" let an exception escape from its route " + route.source);
  }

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
  if (code != VelkarnPluginErrorCode_Success)
  {
    throw HostException(code);
  }
  LogError("plug-in \"" + pluginName + "\" sent no answer to " + MethodToString(request.method) + " " +
           request.uri);
  throw HostException(VelkarnPluginErrorCode_InternalError, "the plug-in sent no answer");
}

void PluginManager::NotifyChange(VelkarnPluginChangeType changeType, VelkarnPluginResourceType resourceType,
                                 const std::string& id)
{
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

VelkarnPluginErrorCode PluginManager::InvokeServiceEntry(VelkarnPluginContext* context,
                                                         VelkarnPluginService service, const void* parameters)
{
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
  switch (service)
  {
    case VelkarnPluginService_WriteHostLog:
    {
      const auto& p = *static_cast<const _VelkarnPluginWriteHostLog*>(parameters);
      if (p.message == nullptr)
      {
        return VelkarnPluginErrorCode_NullPointer;
      }
      switch (p.severity)
      {
        case VelkarnPluginLogSeverity_Error:
          LogError(p.message);
          break;
        case VelkarnPluginLogSeverity_Warning:
          LogWarning(p.message);
          break;
        case VelkarnPluginLogSeverity_Info:
          LogInfo(p.message);
          break;
        default:
          return VelkarnPluginErrorCode_ParameterOutOfRange;
      }
      return VelkarnPluginErrorCode_Success;
    }

    case VelkarnPluginService_SetPluginInfo:
    {
      const auto& p = *static_cast<const _VelkarnPluginSetPluginInfo*>(parameters);
      if (p.value == nullptr)
      {
        return VelkarnPluginErrorCode_NullPointer;
      }
      std::unique_lock<std::shared_mutex> lock(mutex_);
      LoadedPlugin* target = &plugin;
      if (p.pluginName != nullptr && plugin.name != p.pluginName)
      {
        target = nullptr;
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
          break;
        case VelkarnPluginInfoKind_RootUri:
          target->rootUri = p.value;
          break;
        case VelkarnPluginInfoKind_ExplorerScript:
          target->explorerScript = p.value;
          break;
        default:
          return VelkarnPluginErrorCode_ParameterOutOfRange;
      }
      return VelkarnPluginErrorCode_Success;
    }

    case VelkarnPluginService_ReadGlobalProperty:
    {
      const auto& p = *static_cast<const _VelkarnPluginReadGlobalProperty*>(parameters);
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

    case VelkarnPluginService_WriteGlobalProperty:
    {
      const auto& p = *static_cast<const _VelkarnPluginWriteGlobalProperty*>(parameters);
      if (p.value == nullptr)
      {
        return VelkarnPluginErrorCode_NullPointer;
      }
      index_.SetGlobalProperty(p.property, p.value);
      return VelkarnPluginErrorCode_Success;
    }

    case VelkarnPluginService_ReadHostConfiguration:
    {
      const auto& p = *static_cast<const _VelkarnPluginReadHostConfiguration*>(parameters);
      if (p.result == nullptr)
      {
        return VelkarnPluginErrorCode_NullPointer;
      }
      *p.result = CopyText(configuration_.rawText);
      return *p.result != nullptr ? VelkarnPluginErrorCode_Success : VelkarnPluginErrorCode_NotEnoughMemory;
    }

    case VelkarnPluginService_CallRemoteHttp:
      return CallRemoteHttp(*static_cast<const _VelkarnPluginCallRemoteHttp*>(parameters));

    case VelkarnPluginService_GetLastHttpFailure:
    {
      const auto& p = *static_cast<const _VelkarnPluginGetLastHttpFailure*>(parameters);
      if (p.failure == nullptr)
      {
        return VelkarnPluginErrorCode_NullPointer;
      }
      *p.failure = lastHttpFailure_;
      return VelkarnPluginErrorCode_Success;
    }

    case VelkarnPluginService_RegisterChangeListener:
    {
      const auto& p = *static_cast<const _VelkarnPluginRegisterChangeListener*>(parameters);
      if (p.callback == nullptr)
      {
        return VelkarnPluginErrorCode_NullPointer;
      }
      std::unique_lock<std::shared_mutex> lock(mutex_);
      listeners_.push_back(Listener{p.callback, &plugin});
      return VelkarnPluginErrorCode_Success;
    }

    case VelkarnPluginService_RegisterRoute:
    {
      const auto& p = *static_cast<const _VelkarnPluginRegisterRoute*>(parameters);
      if (p.pathRegularExpression == nullptr || p.callback == nullptr)
      {
        return VelkarnPluginErrorCode_NullPointer;
      }
      Route route;
      try
      {
        route.expression = boost::regex(p.pathRegularExpression);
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

    case VelkarnPluginService_SendAnswer:
    {
      const auto& p = *static_cast<const _VelkarnPluginSendAnswer*>(parameters);
      if (p.output == nullptr || (p.answer == nullptr && p.answerSize > 0))
      {
        return VelkarnPluginErrorCode_NullPointer;
      }
      if (p.output->answered)
      {
        LogWarning("plug-in \"" + p.output->pluginName + "\" answered twice to " + p.output->uri +
                   "; only the first answer is sent");
        return VelkarnPluginErrorCode_BadSequenceOfCalls;
      }
      p.output->answered = true;
      p.output->answer.status = 200;
      p.output->answer.contentType = p.mimeType != nullptr ? p.mimeType : "application/octet-stream";
      p.output->answer.body.assign(static_cast<const char*>(p.answer), p.answerSize);
      return VelkarnPluginErrorCode_Success;
    }

    case VelkarnPluginService_SendStatus:
    case VelkarnPluginService_RefuseMethod:
    {
      VelkarnPluginRestOutput* output;
      uint16_t status;
      std::string allowed;
      if (service == VelkarnPluginService_SendStatus)
      {
        const auto& p = *static_cast<const _VelkarnPluginSendStatus*>(parameters);
        output = p.output;
        status = p.status;
        if (status < 100 || status > 599)
        {
          return VelkarnPluginErrorCode_ParameterOutOfRange;
        }
      }
      else
      {
        const auto& p = *static_cast<const _VelkarnPluginRefuseMethod*>(parameters);
        output = p.output;
        status = 405;
        if (p.allowedMethods == nullptr)
        {
          return VelkarnPluginErrorCode_NullPointer;
        }
        allowed = p.allowedMethods;
      }
      if (output == nullptr)
      {
        return VelkarnPluginErrorCode_NullPointer;
      }
      if (output->answered)
      {
        LogWarning("plug-in \"" + output->pluginName + "\" answered twice to " + output->uri +
                   "; only the first answer is sent");
        return VelkarnPluginErrorCode_BadSequenceOfCalls;
      }
      output->answered = true;
      output->answer = RestAnswer();
      output->answer.status = status;
      if (!allowed.empty())
      {
        output->answer.headers.emplace_back("Allow", allowed);
      }
      return VelkarnPluginErrorCode_Success;
    }

    case VelkarnPluginService_CallHostRest:
      return CallHostRest(*static_cast<const _VelkarnPluginCallHostRest*>(parameters));

    default:
      LogError("plug-in \"" + plugin.name + "\" called the unknown service " + std::to_string(service));
      return VelkarnPluginErrorCode_UnknownPluginService;
  }
}

VelkarnPluginErrorCode PluginManager::CallRemoteHttp(const _VelkarnPluginCallRemoteHttp& parameters)
{
  lastHttpFailure_ = VelkarnPluginHttpFailure_None;
  if (parameters.answerBody == nullptr || parameters.answerHeaders == nullptr ||
      parameters.httpStatus == nullptr)
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  *parameters.answerBody = VelkarnPluginMemoryBuffer{nullptr, 0};
  *parameters.answerHeaders = VelkarnPluginMemoryBuffer{nullptr, 0};

  OutgoingHttpAnswer answer;
  const VelkarnPluginErrorCode code = http_.Perform(parameters, answer);
  lastHttpFailure_ = answer.transportFailure;
  *parameters.httpStatus = answer.status;
  if (code != VelkarnPluginErrorCode_Success)
  {
    return code;
  }

  Json::Value headers(Json::objectValue);
  for (const auto& header : answer.headers)
  {
    headers[header.first] = header.second;
  }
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

VelkarnPluginErrorCode PluginManager::CallHostRest(const _VelkarnPluginCallHostRest& parameters)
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
  request.method = parameters.method;
  SplitUri(parameters.uri, request.uri, request.getArguments);
  if (parameters.bodySize > 0)
  {
    request.body.assign(static_cast<const char*>(parameters.body), parameters.bodySize);
  }
  for (uint32_t i = 0; i < parameters.headersCount; i++)
  {
    if (parameters.headersKeys[i] != nullptr && parameters.headersValues[i] != nullptr)
    {
      request.headers[ToLowerAscii(parameters.headersKeys[i])] = parameters.headersValues[i];
    }
  }

  RestAnswer answer;
  const VelkarnPluginErrorCode code = restCall_(request, parameters.throughPlugins != 0, answer);
  if (code != VelkarnPluginErrorCode_Success)
  {
    return code;
  }
  return FillBuffer(*parameters.target, answer.body);
}
}  // namespace VelkarnHost
