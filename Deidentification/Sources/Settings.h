#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace Deidentification
{
// The secret of the keyed pseudonyms: whoever holds it can compute them (and
// so find the original of a pseudonymised UID among candidates); a new key
// gives new pseudonyms for everything.
using Key = std::array<uint8_t, 32>;

// What a Deidentifier does. Plain data: copy it freely.
struct Settings
{
  Key key{};

  // The options of the Basic Profile that are offered, each one column of the
  // action table (Data/deidentification-actions.tsv). The two date options
  // exclude each other.
  bool retainLongitudinalFullDates = false;
  bool retainLongitudinalModifiedDates = false;
  bool retainPatientCharacteristics = false;
  bool retainDeviceIdentity = false;
  bool retainInstitutionIdentity = false;
  bool retainUids = false;

  // Send instances that may hold identifying text in their pixels (they are
  // refused otherwise).
  bool sendPossiblyBurnedIn = false;
};

// An option as the API writes it in JSON ("RetainUids", ...) and the member of
// Settings that holds it.
struct OptionName
{
  const char* name;
  bool Settings::*member;
};

// Every offered option, in the order of the table's columns.
extern const std::array<OptionName, 6> OPTION_NAMES;

// The member of Settings named "name" (as in OPTION_NAMES); nullptr when no
// option has that name.
bool Settings::*FindOption(const std::string& name);

// The first 16 hex digits (lower case) of SHA-256 of the key: tells two keys
// apart without revealing either.
std::string MakeKeyFingerprint(const Key& key);
}  // namespace Deidentification
