#pragma once

#include "Plugin/IDestinationConfigurator.h"

#include <map>
#include <string>

// Checks that the request fields in "parameters" give a value, possibly
// empty, to every form field that "configurator" lists, in display order, so
// that the fields a kind checks are always the ones it shows. Optional
// fields, and fields shown only for another value of a choice
// (DestinationParameter::ShownWhen), may be absent. Returns false
// at the first one missing, with "No <name> was provided" in "error", the
// field's name as in a sentence: its first letter in lower case, unless the
// name starts with an acronym ("URL", "API key"). Other keys are ignored.
// Pure.
bool HasRequiredParameters(std::string& error, const IDestinationConfigurator& configurator,
                           const std::map<std::string, std::string>& parameters);
