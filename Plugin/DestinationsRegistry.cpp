/*
 * Keeps the destination kinds in a map from key to owned configurator, plus a list of the same
 * keys in registration order, both guarded by the instance's mutex through Lock. Adding a kind
 * checks the configurator's fields before inserting it. Configure looks up the kind named by the
 * request's "id" field and hands the request to it.
 */
#include "Plugin/DestinationsRegistry.h"

#include "VelkarnFramework/Sources/VelkarnException.h"

// registry_ is declared before lock_, so it is bound first and the mutex that gets locked is its
// own; swapping the member declarations would lock through an unbound reference.
DestinationsRegistry::Lock::Lock() : registry_(GetInstance()), lock_(registry_.mutex_) {}

DestinationsRegistry& DestinationsRegistry::Lock::GetRegistry()
{
  return registry_;
}

DestinationsRegistry& DestinationsRegistry::GetInstance()
{
  // A function-local static, initialised once even under concurrent first calls.
  static DestinationsRegistry registry;
  return registry;
}

void DestinationsRegistry::AddDestination(const std::string& key,
                                          std::unique_ptr<IDestinationConfigurator> configurator)
{
  if (!configurator)
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_NullPointer);
  }

  if (destinations_.find(key) != destinations_.end())
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_ParameterOutOfRange,
                                    "Cannot add twice the same destination: " + key, true);
  }

  std::vector<DestinationParameter> parameters;
  configurator->ListParameters(parameters);
  for (const DestinationParameter& parameter : parameters)
  {
    // A field keyed "id" would collide with the request field that Configure uses to pick the
    // kind.
    if (parameter.GetKey() == "id")
    {
      throw Velkarn::VelkarnException(Velkarn::ErrorCode_ParameterOutOfRange,
                                      "The \"id\" key cannot be used to name a parameter", true);
    }
  }

  // The key was checked absent above, so emplace always inserts here.
  const auto inserted = destinations_.emplace(key, std::move(configurator)).first;
  try
  {
    order_.push_back(key);
  }
  catch (...)
  {
    // Keep the map and the order list holding the same keys
    destinations_.erase(inserted);
    throw;
  }
}

const IDestinationConfigurator& DestinationsRegistry::GetDestination(const std::string& key) const
{
  const auto found = destinations_.find(key);
  if (found == destinations_.end())
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_ParameterOutOfRange, "Unknown destination: " + key,
                                    true);
  }
  return *found->second;
}

bool DestinationsRegistry::Configure(ServerConfiguration& target, std::string& error,
                                     const std::map<std::string, std::string>& fields) const
{
  const auto id = fields.find("id");
  if (id == fields.end())
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_NetworkProtocol, "The \"id\" field is missing", true);
  }

  const IDestinationConfigurator& configurator = GetDestination(id->second);
  if (!configurator.Configure(target, error, fields))
  {
    return false;
  }

  // Only after success; operator[] creates or overwrites the entry.
  target.GetPublicParameters()["Description"] = configurator.GetDescription();
  return true;
}

void DestinationsRegistry::ListDestinations(std::vector<std::string>& target) const
{
  target.assign(order_.begin(), order_.end());
}

void DestinationsRegistry::Clear()
{
  destinations_.clear();
  order_.clear();
}
