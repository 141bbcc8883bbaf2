#pragma once

#include "Deidentification/Sources/Deidentifier.h"
#include "Plugin/DeidentificationSettings.h"
#include "Plugin/SynchronizationSettings.h"

#include <memory>
#include <string>

// The de-identifier of what the administrator chose, built once per
// publication of the settings (its action table is then shared by every
// batch and thread). Null when "key" is not 32 bytes or the options cannot
// be combined: with de-identification on, nothing may then leave the host.
std::shared_ptr<const Deidentification::Deidentifier> MakeDeidentifier(
    const DeidentificationSettings& settings, const std::string& key);

// The de-identifier of "settings" as the batches would use it: the
// published one while de-identification is on, otherwise one built for its
// options and key, so that an administrator can see what would leave before
// turning it on. Null without a key (or with options that cannot be
// combined).
std::shared_ptr<const Deidentification::Deidentifier> GetOrMakeDeidentifier(
    const SynchronizationSettings& settings);
