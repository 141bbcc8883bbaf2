// Loading, initialising, finalising and unloading plug-ins: the only part of
// the host that touches dlopen.

#include "Host/Sources/LoadedPlugin.h"

#include "Host/Logging/HostLog.h"
#include "Host/Sources/HostConfiguration.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace VelkarnHost
{
namespace
{
// Every refusal is thrown as ConfigurationError, so a bad plug-in stops the configuration rather
// than being skipped. A caller that holds a handle closes it before calling this.
[[noreturn]] void RefusePlugin(const std::string& reason)
{
  throw ConfigurationError("Bad configuration option \"Plugins\": " + reason);
}

// What the host allocates for a plug-in is released by the context's Free.
void FreeHostMemory(void* buffer)
{
  std::free(buffer);
}

template <typename T>
T* LookupSymbol(void* handle, const char* name)
{
  // The result is null when the library exports no such symbol. Otherwise the address is cast to
  // the signature the host expects of that entry point.
  return reinterpret_cast<T*>(dlsym(handle, name));
}
}  // namespace

void PluginManager::LoadPlugins(const std::vector<std::string>& paths)
{
  for (const std::string& path : paths)
  {
    std::error_code error;
    // A folder is scanned for files ending in ".so". Any other path, even one that does not exist,
    // goes to LoadLibrary, whose dlopen then reports the failure.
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
      // Sorting makes the load order, and so the reverse finalisation order, independent of the
      // directory's listing order: for example "a.so" loads before "b.so".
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
  // RTLD_NOW resolves every symbol at this call, so a library with an unresolved symbol fails here
  // rather than at its first use. RTLD_LOCAL keeps its symbols out of the global scope.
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
  // All four entry points are required. The first missing one, in this order, is the one named in
  // the refusal.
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
  // getName and getVersion run before initialisation, and a null from either becomes an empty
  // string.
  const char* name = getName();
  const char* version = getVersion();
  plugin->name = name != nullptr ? name : "";
  plugin->version = version != nullptr ? version : "";
  // hostData points back at this LoadedPlugin, and InvokeServiceEntry uses it to find the plug-in
  // and its manager. The object sits in a unique_ptr, so its address stays the same after it moves
  // into plugins_.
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
    // The duplicate check and the insertion happen under one exclusive lock, so two plug-ins with
    // the same name can never both be listed.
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
    // From here on plugins_ owns the plug-in, so FinalizePlugins finalises and unloads it even if
    // its initialisation fails.
    plugins_.push_back(std::move(plugin));
  }

  LoadedPlugin& loaded = *plugins_.back();
  LogInfo("Loading plug-in \"" + loaded.name + "\" version " + loaded.version + " from " + path);

  // Initialisation runs without the lock held. An exception leaves result at -1, so a throw counts
  // as a refusal to start.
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
    // Routes or listeners that the plug-in registered before refusing are removed. active stays
    // false, so the plug-in stays loaded but receives nothing.
    ForgetRegistrations(&loaded);
    return;
  }
  // active is set only after a successful start. Until then HandleRoute, NotifyChange and
  // GetExplorerScripts pass over the plug-in.
  std::unique_lock<std::shared_mutex> lock(mutex_);
  loaded.active = true;
}

void PluginManager::ForgetRegistrations(const LoadedPlugin* plugin)
{
  std::unique_lock<std::shared_mutex> lock(mutex_);
  // Only the entries of this plug-in are removed, and the remaining routes and listeners keep
  // their relative order.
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
    // Routes and listeners are cleared and the list is taken over under the lock, so no new call
    // is dispatched to a plug-in once finalisation starts. The finalise calls then run without the
    // lock.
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
  // No library is closed until every finalise entry point has returned. Closing again goes newest
  // first.
  for (auto it = plugins.rbegin(); it != plugins.rend(); ++it)
  {
    dlclose((*it)->handle);
  }
}

}  // namespace VelkarnHost
