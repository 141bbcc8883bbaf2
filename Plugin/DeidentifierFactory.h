#pragma once

#include "Deidentification/Sources/Deidentifier.h"
#include "Plugin/DeidentificationSettings.h"

#include <memory>
#include <string>

// The de-identifier of what the administrator chose, built once per
// publication of the settings (its action table is then shared by every
// batch and thread). Null when "key" is not 32 bytes or the options cannot
// be combined: with de-identification on, nothing may then leave the host.
std::shared_ptr<const Deidentification::Deidentifier> MakeDeidentifier(
    const DeidentificationSettings& settings, const std::string& key);
