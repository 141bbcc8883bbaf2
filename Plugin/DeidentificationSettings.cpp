/*
 * Parses, validates and serialises the de-identification settings and decides when a change needs
 * the no-identifiable-copy acknowledgement. ReadDeidentificationSettings works on a copy: it reads
 * the booleans, then the options, which are checked against the fixed name list, for duplicates
 * and for the mutually exclusive date options. It commits to "target" only when every member
 * passes. SerializeDeidentificationSettings writes the same three members back out.
 */
#include "Plugin/DeidentificationSettings.h"

#include <algorithm>
#include <set>

const char* const NO_IDENTIFIABLE_COPY_REFUSAL =
    "Automatic removal and de-identification together leave no identifiable copy anywhere: once the "
    "de-identified copy of an instance is sent, its original is removed from this server, and the "
    "destination only holds pseudonyms. Send the request again with \"AcknowledgeNoIdentifiableCopy\": true "
    "to turn both on.";

const char* const ACKNOWLEDGE_NO_IDENTIFIABLE_COPY = "AcknowledgeNoIdentifiableCopy";

namespace
{
const char* const KEY_ENABLED = "Enabled";
const char* const KEY_OPTIONS = "Options";
const char* const KEY_SEND_POSSIBLY_BURNED_IN = "SendPossiblyBurnedIn";

// These two options are mutually exclusive: dates are either kept whole or shifted.
const char* const FULL_DATES = "RetainLongitudinalFullDates";
const char* const MODIFIED_DATES = "RetainLongitudinalModifiedDates";

std::string Quote(const std::string& text)
{
  return "\"" + text + "\"";
}

// An absent member succeeds and leaves "target" unchanged; only a present non-boolean is an error.
bool ReadBoolean(bool& target, std::string& error, const Json::Value& body, const char* name)
{
  if (!body.isMember(name))
  {
    return true;
  }
  if (!body[name].isBool())
  {
    error = Quote(name) + " must be true or false";
    return false;
  }
  target = body[name].asBool();
  return true;
}

// The options of "value" in the order of the list of names.
bool ReadOptions(std::vector<std::string>& target, std::string& error, const Json::Value& value)
{
  if (!value.isArray())
  {
    error = Quote(KEY_OPTIONS) + " must be a list of option names";
    return false;
  }

  const std::vector<std::string>& names = GetDeidentificationOptionNames();
  std::set<std::string> chosen;
  for (const Json::Value& item : value)
  {
    if (!item.isString())
    {
      error = Quote(KEY_OPTIONS) + " must be a list of option names";
      return false;
    }
    const std::string name = item.asString();
    if (std::find(names.begin(), names.end(), name) == names.end())
    {
      // The name is not echoed whole: it comes from the client.
      error = "Unknown de-identification option " + Quote(name.substr(0, 64)) + " (known: " + names[0];
      for (size_t i = 1; i < names.size(); i++)
      {
        error += ", " + names[i];
      }
      error += ")";
      return false;
    }
    // "insert" returns false for a repeat, so the same option given twice is refused rather than
    // silently merged.
    if (!chosen.insert(name).second)
    {
      error = "The de-identification option " + Quote(name) + " is given twice";
      return false;
    }
  }

  if (chosen.count(FULL_DATES) != 0 && chosen.count(MODIFIED_DATES) != 0)
  {
    error = std::string("Choose one of ") + Quote(FULL_DATES) + " and " + Quote(MODIFIED_DATES) +
            ": dates are either kept or shifted";
    return false;
  }

  // The options are rebuilt in the list's order rather than the request's. For example,
  // ["RetainUids", "RetainLongitudinalFullDates"] becomes ["RetainLongitudinalFullDates",
  // "RetainUids"], which keeps equality comparisons independent of the order sent.
  std::vector<std::string> ordered;
  for (const std::string& name : names)
  {
    if (chosen.count(name) != 0)
    {
      ordered.push_back(name);
    }
  }
  // "target" is replaced only after all checks pass.
  target.swap(ordered);
  return true;
}
}  // namespace

const std::vector<std::string>& GetDeidentificationOptionNames()
{
  // A function-local static is initialised once and is safe to use from several threads under
  // C++11.
  static const std::vector<std::string> names = {FULL_DATES,
                                                 MODIFIED_DATES,
                                                 "RetainPatientCharacteristics",
                                                 "RetainDeviceIdentity",
                                                 "RetainInstitutionIdentity",
                                                 "RetainUids"};
  return names;
}

Json::Value SerializeDeidentificationSettings(const DeidentificationSettings& settings)
{
  Json::Value result(Json::objectValue);
  result[KEY_ENABLED] = settings.enabled;
  result[KEY_OPTIONS] = Json::Value(Json::arrayValue);
  for (const std::string& option : settings.options)
  {
    result[KEY_OPTIONS].append(option);
  }
  result[KEY_SEND_POSSIBLY_BURNED_IN] = settings.sendPossiblyBurnedIn;
  return result;
}

bool ReadDeidentificationSettings(DeidentificationSettings& target, std::string& error,
                                  const Json::Value& body)
{
  if (!body.isObject())
  {
    error = "The de-identification settings must be a JSON object";
    return false;
  }

  // Working on a copy leaves "target" unchanged whenever any member fails.
  DeidentificationSettings result = target;
  // The checks short-circuit in order: Enabled, then SendPossiblyBurnedIn, then Options, so the
  // first failing member supplies the error.
  if (!ReadBoolean(result.enabled, error, body, KEY_ENABLED) ||
      !ReadBoolean(result.sendPossiblyBurnedIn, error, body, KEY_SEND_POSSIBLY_BURNED_IN) ||
      (body.isMember(KEY_OPTIONS) && !ReadOptions(result.options, error, body[KEY_OPTIONS])))
  {
    return false;
  }

  target = result;
  return true;
}

// The function is true only when the request ends with both deletion and de-identification on and
// they were not both on before. For example, (true, false, true, true) gives true, while (true,
// true, true, true) gives false.
bool NeedsNoIdentifiableCopyAcknowledgement(bool deletionBefore, bool deidentificationBefore,
                                            bool deletionAfter, bool deidentificationAfter)
{
  return deletionAfter && deidentificationAfter && !(deletionBefore && deidentificationBefore);
}
