#pragma once

#include <json/value.h>

#include <string>
#include <vector>

// Whether the instances are de-identified before they leave the host, and
// how: what the administrator chose on "/api/deidentification", kept in the
// configuration document (PluginConfiguration) as its member
// "Deidentification": {"Enabled", "Options", "SendPossiblyBurnedIn"}. A
// document without the member (every document of earlier versions) means
// off. The secret key is not part of it (DeidentificationKey.h).
struct DeidentificationSettings
{
  bool enabled = false;
  // Names among GetDeidentificationOptionNames(), each at most once, in the
  // order of that list.
  std::vector<std::string> options;
  // Whether instances whose pixels may hold burned-in identifying text are
  // sent anyway (knowingly); off, they are refused.
  bool sendPossiblyBurnedIn = false;

  bool operator==(const DeidentificationSettings& other) const
  {
    return enabled == other.enabled && options == other.options &&
           sendPossiblyBurnedIn == other.sendPossiblyBurnedIn;
  }
  bool operator!=(const DeidentificationSettings& other) const { return !(*this == other); }
};

// The options the administrator may choose, in the order the API lists
// them: "RetainLongitudinalFullDates", "RetainLongitudinalModifiedDates",
// "RetainPatientCharacteristics", "RetainDeviceIdentity",
// "RetainInstitutionIdentity", "RetainUids". Pure.
const std::vector<std::string>& GetDeidentificationOptionNames();

// {"Enabled", "Options": [names], "SendPossiblyBurnedIn"}. Pure.
Json::Value SerializeDeidentificationSettings(const DeidentificationSettings& settings);

// Reads what a document or a request holds into "target", member by member:
// an absent member leaves its value in "target". Returns false with one
// sentence in "error" (naming the member or the option at fault, and "target"
// untouched) when a member is mistyped, an option is unknown or given twice,
// the two longitudinal options are both chosen, or "body" is not an object.
// Members other than the three are left to the caller. Pure.
bool ReadDeidentificationSettings(DeidentificationSettings& target, std::string& error,
                                  const Json::Value& body);

// The sentence of a request refused because it would make the automatic
// removal and the de-identification both on without saying so: once a
// de-identified copy is sent, the original is removed, and the site keeps no
// identifiable copy at all.
extern const char* const NO_IDENTIFIABLE_COPY_REFUSAL;

// The member of a request that says the administrator knows it.
extern const char* const ACKNOWLEDGE_NO_IDENTIFIABLE_COPY;

// Whether a request that turns "deletion" and "deidentification" from their
// values "before" to "after" must be refused without the acknowledgement:
// only the request that brings the two together is, so that a request that
// keeps them as they are (the dashboard saves every option at once) passes.
// Pure.
bool NeedsNoIdentifiableCopyAcknowledgement(bool deletionBefore, bool deidentificationBefore,
                                            bool deletionAfter, bool deidentificationAfter);
