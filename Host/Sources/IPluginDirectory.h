#pragma once

#include <json/json.h>

#include <string>
#include <vector>

namespace VelkarnHost
{
// What the REST API shows of the loaded plug-ins. Thread-safe.
class IPluginDirectory
{
public:
  virtual ~IPluginDirectory() = default;

  // Names of the loaded plug-ins, in loading order.
  virtual std::vector<std::string> ListPluginNames() const = 0;

  // {"ID", "Name", "Version", "Description", "RootUri"}; false when unknown.
  virtual bool DescribePlugin(const std::string& name, Json::Value& description) const = 0;

  // The explorer scripts of every plug-in, concatenated in loading order.
  virtual std::string GetExplorerScripts() const = 0;
};
}  // namespace VelkarnHost
