#pragma once

#include "Plugin/DestinationsRegistry.h"
#include "Plugin/ServerConfiguration.h"

#include <json/value.h>

// The destination and the options that the server's configuration file
// imposes, for sites that manage their servers as code:
//
//   "ZenbarCloud": {
//     "Destination": {"id": "velkarn-cloud", "Url": "https://velkarn.zenbar.cloud/site/",
//                     "username": "site", "PasswordFile": "/run/credentials/velkarn-host.service/zenbar"},
//     "AutomatedRouting": true, "AutomatedDeletion": false, "AutomatedRecovery": true
//   }
//
// "Destination" holds the fields of "/api/connect" and is checked the same
// way. The kind's secret (a password, an API key) may instead be read from the
// file that "PasswordFile" names, as systemd hands credentials over; one
// trailing line break is not part of it. Absent options take the defaults of
// a fresh installation. While a file provisions the plug-in, the REST API
// does not change the destination nor the options.
struct ProvisionedConfiguration
{
  ServerConfiguration server;
  bool automatedRouting = true;
  bool automatedDeletion = false;
  bool automatedRecovery = false;
};

// The name of the section in the host configuration.
extern const char* const PROVISIONING_SECTION;

// Reads "section" (the section's value, null when the file has none) into
// "target". False when there is no section. A section that cannot be used
// raises ErrorCode_BadFileFormat with one sentence naming the key at fault,
// never the secret. Requires the registry's lock.
bool ReadProvisionedConfiguration(ProvisionedConfiguration& target, const Json::Value& section,
                                  const DestinationsRegistry& registry);
