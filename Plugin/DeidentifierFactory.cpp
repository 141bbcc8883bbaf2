/*
 * Turns the administrator's option names and raw key into a shared de-identifier, or returns the
 * one already published on the synchronization settings; input that cannot be honoured gives null
 * rather than an exception.
 */
#include "Plugin/DeidentifierFactory.h"

#include <cstring>
#include <stdexcept>

std::shared_ptr<const Deidentification::Deidentifier> MakeDeidentifier(
    const DeidentificationSettings& settings, const std::string& key)
{
  Deidentification::Settings chosen;
  // The key is copied as raw bytes, so its length must equal the settings' key size exactly.
  if (key.size() != chosen.key.size())
  {
    return nullptr;
  }
  std::memcpy(chosen.key.data(), key.data(), chosen.key.size());

  for (const std::string& name : settings.options)
  {
    // Each name resolves to a pointer to a bool member of the settings, switched on below; a
    // repeated name just sets it again.
    bool Deidentification::Settings::*option = Deidentification::FindOption(name);
    if (option == nullptr)
    {
      return nullptr;  // The settings reader accepts no such name: a version mismatch
    }
    chosen.*option = true;
  }
  chosen.sendPossiblyBurnedIn = settings.sendPossiblyBurnedIn;

  try
  {
    return std::make_shared<const Deidentification::Deidentifier>(chosen);
  }
  catch (const std::invalid_argument&)
  {
    return nullptr;  // Both date options: refused by the settings reader already
  }
}

std::shared_ptr<const Deidentification::Deidentifier> GetOrMakeDeidentifier(
    const SynchronizationSettings& settings)
{
  if (settings.deidentifier != nullptr)
  {
    return settings.deidentifier;
  }
  return MakeDeidentifier(settings.deidentification, settings.deidentificationKey);
}
