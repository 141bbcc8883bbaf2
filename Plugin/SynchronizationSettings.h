#pragma once

#include "Deidentification/Sources/Deidentifier.h"
#include "Plugin/DeidentificationSettings.h"
#include "Plugin/ServerConfiguration.h"

#include <cstdint>
#include <memory>
#include <string>

// What the administrator chose, as one immutable snapshot: published by
// PluginConfiguration once per change (under its lock) and read once per
// decision by the engine, so that the options of one decision always belong
// together. "generation" grows with every publication: a reader holding a
// snapshot knows it is stale when the current one has another generation.
struct SynchronizationSettings
{
  uint64_t generation = 0;
  // Grows only when the destination changes (another one, other parameters,
  // or none): a transfer to the destination of an older one is abandoned.
  uint64_t destinationGeneration = 0;
  std::shared_ptr<const ServerConfiguration> activeServer;  // null: not connected
  std::string synchronizationUuid;
  bool automatedRouting = true;
  bool automatedDeletion = false;
  bool automatedRecovery = false;
  // The server's configuration file sets the destination and the options:
  // the REST API does not change them.
  bool provisioned = false;
  // Not provisioned: the REST API sets it whatever the configuration file.
  DeidentificationSettings deidentification;
  // The de-identification key (32 bytes), empty while none was made or
  // imported. In memory only: never to be written out (DeidentificationKey.h).
  std::string deidentificationKey;
  // Built from the two above when de-identification is on and there is a
  // key; null otherwise (then nothing is sent while it is on).
  std::shared_ptr<const Deidentification::Deidentifier> deidentifier;

  bool HasActiveServer() const { return activeServer != nullptr; }
};
