// Fuzz target of the configuration document that the plug-in keeps in the
// host's global property 5467 (PluginConfiguration::LoadFromGlobalProperty).
// The input is the stored text.
//
// Whatever the text: loading raises nothing but ErrorCode_BadFileFormat, and
// releases all the memory the host gave it. A document that loads is saved
// and loaded again with nothing lost: the options and the active server come
// back the same, and so does the synchronization UUID unless a server is
// active (connecting it renews the UUID).

#include "Plugin/PluginConfiguration.h"
#include "Tests/Fuzz/FuzzSupport.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{
struct State
{
  std::string uuid;
  bool routing;
  bool deletion;
  bool hasServer;
  Json::Value server;
};

State ReadState(const PluginConfiguration& configuration)
{
  State state;
  state.uuid = configuration.GetSynchronizationUuid();
  state.routing = configuration.IsAutomatedRouting();
  state.deletion = configuration.IsAutomatedDeletion();
  state.hasServer = configuration.HasActiveServer();
  if (state.hasServer)
  {
    configuration.GetActiveServer().Serialize(state.server);
  }
  return state;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  FakeHost& host = FuzzSupport::PrepareFakeHost();
  const std::string document = FuzzSupport::ToText(data, size);
  host.SetGlobalProperty(PluginConfiguration::GLOBAL_PROPERTY, document);

  PluginConfiguration::Lock lock;
  PluginConfiguration& configuration = lock.GetConfiguration();

  bool loaded = false;
  try
  {
    configuration.LoadFromGlobalProperty();
    loaded = true;
  }
  catch (const Velkarn::VelkarnException& e)
  {
    FuzzSupport::Require(e.GetErrorCode() == Velkarn::ErrorCode_BadFileFormat,
                         std::string("loading raised ") + e.What() + " for: " + document);
  }

  if (loaded)
  {
    const State before = ReadState(configuration);
    configuration.SaveToGlobalProperty();
    configuration.LoadFromGlobalProperty();
    const State after = ReadState(configuration);

    FuzzSupport::Require(before.routing == after.routing && before.deletion == after.deletion,
                         "an option changed through a save and a load: " + document);
    FuzzSupport::Require(before.hasServer == after.hasServer && before.server == after.server,
                         "the active server changed through a save and a load: " + document);
    FuzzSupport::Require(before.hasServer || before.uuid == after.uuid,
                         "the synchronization UUID changed through a save and a load: " + document);
  }

  FuzzSupport::CheckHostMemory(host, "configuration loading");
  return 0;
}
