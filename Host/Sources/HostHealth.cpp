/*
 * Builds the /health answer from one storage check, the plug-ins' descriptions and the time since
 * start-up. Only the storage check decides between 200 and 503.
 */
#include "Host/Sources/HostHealth.h"

#include "Host/Sources/JsonTools.h"

namespace VelkarnHost
{
void AnswerHealth(ServerContext& context, const IPluginDirectory& plugins,
                  std::chrono::steady_clock::time_point started, RestAnswer& answer)
{
  // Read once so that "Status", "StorageWritable" and the HTTP status always agree.
  const bool writable = context.IsStorageWritable();

  Json::Value loaded(Json::arrayValue);
  for (const std::string& name : plugins.ListPluginNames())
  {
    Json::Value description;
    // A plug-in that the directory cannot describe is left out of the list.
    if (plugins.DescribePlugin(name, description))
    {
      Json::Value plugin(Json::objectValue);
      plugin["Name"] = name;
      plugin["Active"] = description.get("Active", false).asBool();
      loaded.append(plugin);
    }
  }

  Json::Value health(Json::objectValue);
  health["Status"] = writable ? "ok" : "unavailable";
  health["UptimeSeconds"] = Json::Int64(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
  health["StorageWritable"] = writable;
  health["Plugins"] = loaded;
  answer.SetJson(ToStyledJson(health));
  answer.status = writable ? 200 : 503;
}
}  // namespace VelkarnHost
