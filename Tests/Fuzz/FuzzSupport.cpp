/*
 * Resets the fake host and the plug-in for each fuzz input and gives the targets their shared
 * checks: aborting on a broken property, splitting the input text, finding a string in parsed
 * JSON, and counting the host's allocations. The targets call PrepareFakeHost first in each input
 * and CheckHostMemory last.
 */
#include "Tests/Fuzz/FuzzSupport.h"

#include "Plugin/DestinationsRegistry.h"
#include "Plugin/DryxConfigurator.h"
#include "Plugin/PluginConfiguration.h"
#include "Plugin/SynchronizationWorkers.h"
#include "Plugin/VelkarnCloudConfigurator.h"
#include "Tests/FakeHost/FakeHostInstall.h"

#include <json/reader.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace FuzzSupport
{
FakeHost& PrepareFakeHost()
{
  // The registry is not cleared below, so the two destination kinds are added once per process, on
  // the first call only.
  static bool registryFilled = false;

  FakeHost& host = InstallFakeHost();
  // Empties the queue so that instances queued by an earlier input are not seen as this input's.
  pendingInstances_.Clear();

  {
    // The configuration lock ends with this block, before the registry lock is taken.
    PluginConfiguration::Lock lock;
    lock.GetConfiguration().Reset();
  }

  if (!registryFilled)
  {
    DestinationsRegistry::Lock lock;
    lock.GetRegistry().AddDestination(
        "dryx", std::unique_ptr<IDestinationConfigurator>(new DryxConfigurator(ProtocolType_DicomWeb)));
    lock.GetRegistry().AddDestination(
        "velkarn-cloud", std::unique_ptr<IDestinationConfigurator>(new VelkarnCloudConfigurator));
    registryFilled = true;
  }

  return host;
}

void CheckHostMemory(const FakeHost& host, const char* what)
{
  Require(host.CountOutstandingAllocations() == 0,
          std::string(what) + ": memory given by the host was not released");
  Require(host.CountUnknownFrees() == 0,
          std::string(what) + ": memory released twice, or never given by the host");
}

void Require(bool condition, const std::string& message)
{
  if (!condition)
  {
    std::fprintf(stderr, "Broken property: %s\n", message.c_str());
    std::abort();
  }
}

std::string ToText(const uint8_t* data, size_t size)
{
  return std::string(reinterpret_cast<const char*>(data), size);
}

std::vector<std::string> Split(const std::string& text, const std::string& separator)
{
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;)
  {
    // Example: "a--b--" split at "--" gives "a", "b" and an empty last piece; an empty text gives
    // one empty piece.
    const size_t found = text.find(separator, start);
    if (found == std::string::npos)
    {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, found - start));
    start = found + separator.size();
  }
}

namespace
{
bool HoldsString(const Json::Value& value, const std::string& text)
{
  if (value.isString())
  {
    return value.asString() == text;
  }
  // Iterating an object visits its values only, so a member name equal to "text" does not count.
  if (value.isArray() || value.isObject())
  {
    for (Json::Value::const_iterator it = value.begin(); it != value.end(); ++it)
    {
      if (HoldsString(*it, text))
      {
        return true;
      }
    }
  }
  return false;
}
}  // namespace

bool JsonHoldsString(const std::string& text, const std::string& value)
{
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value parsed;
  std::string errors;
  // A parse failure returns false; the catch covers the reader throwing instead of returning.
  try
  {
    return reader->parse(text.data(), text.data() + text.size(), &parsed, &errors) &&
           HoldsString(parsed, value);
  }
  catch (const Json::Exception&)
  {
    return false;
  }
}
}  // namespace FuzzSupport
