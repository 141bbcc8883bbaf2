#pragma once

#include "Host/Sources/PluginManager.h"
#include "Host/Sources/RestTypes.h"
#include "Sdk/VelkarnPluginSdk.h"

#include <boost/regex.hpp>

#include <string>

// What the plug-in manager's files share; not for the rest of the host.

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

// A route's regular expression, kept out of PluginManager.h so that the
// regular expression library stays inside the manager's files.
struct PluginManager::RouteExpression
{
  boost::regex expression;
};
}  // namespace VelkarnHost
