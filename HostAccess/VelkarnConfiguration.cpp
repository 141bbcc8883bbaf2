/*
 * Holds one JSON object of the host's configuration, or a section of it, together with the dotted
 * path that names where that object sits. LoadConfiguration fills the root from the host, and
 * GetSection copies a nested object into another view with a longer path. The Lookup methods
 * return false for a missing key, log the full dotted path and throw ErrorCode_BadFileFormat when
 * the value does not fit, and otherwise write the value. The Get methods build on them and give a
 * default for the missing case.
 */
#include "HostAccess/VelkarnConfiguration.h"

#include "HostAccess/HostServices.h"
#include "HostAccess/PluginContext.h"
#include "HostAccess/VelkarnString.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <limits>

namespace VelkarnPlugins
{
namespace
{
const char* const NOT_AN_INTEGER = " is not an integer as expected";
}  // namespace

VelkarnConfiguration::VelkarnConfiguration() : configuration_(Json::objectValue)
{
  LoadConfiguration();
}

// With load false the view starts as an empty root object, so every lookup reports its key as
// missing.
VelkarnConfiguration::VelkarnConfiguration(bool load) : configuration_(Json::objectValue)
{
  if (load)
  {
    LoadConfiguration();
  }
}

void VelkarnConfiguration::LoadConfiguration()
{
  // Called only for its check: with no context it throws ErrorCode_BadSequenceOfCalls before the
  // host is asked.
  GetGlobalContext();  // fails first when there is no context

  VelkarnString text;
  if (ReadHostConfiguration(text) != Velkarn::ErrorCode_Success || text.IsNull())
  {
    LogError("Cannot access the Velkarn configuration");
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_InternalError);
  }

  // Parsed into a local first, so configuration_ keeps its previous content if reading, parsing or
  // the type check fails.
  Json::Value configuration;
  text.ToJson(configuration);

  if (configuration.type() != Json::objectValue)
  {
    LogError("Unable to read the Velkarn configuration");
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_InternalError);
  }

  configuration_.swap(configuration);
  // The loaded object is the root, so its path is empty and its keys are named bare.
  path_.clear();
}

std::string VelkarnConfiguration::GetPath(const std::string& key) const
{
  // With path_ "Db.Pool" and key "Size" the name is "Db.Pool.Size"; at the root it is just "Size".
  return path_.empty() ? key : path_ + "." + key;
}

bool VelkarnConfiguration::IsSection(const std::string& key) const
{
  return configuration_.isMember(key) && configuration_[key].type() == Json::objectValue;
}

void VelkarnConfiguration::GetSection(VelkarnConfiguration& target, const std::string& key) const
{
  const std::string path = GetPath(key);

  // A missing section is not an error: the target becomes an empty object with the new path, so
  // its lookups report missing keys.
  if (!configuration_.isMember(key))
  {
    target.path_ = path;
    target.configuration_ = Json::Value(Json::objectValue);
    return;
  }

  const Json::Value& section = configuration_[key];
  if (section.type() != Json::objectValue)
  {
    // The target's path is set before throwing, but its configuration is left as it was.
    target.path_ = path;
    LogError("The configuration section \"" + path + "\" is not an associative array as expected");
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadFileFormat);
  }

  // Copy first: "target" may be this very view.
  Json::Value copy = section;
  target.path_ = path;
  target.configuration_.swap(copy);
}

// Always throws, so callers may rely on it not returning.
void VelkarnConfiguration::ThrowBadOption(const std::string& key, const char* closingPhrase) const
{
  LogError("The configuration option \"" + GetPath(key) + "\"" + closingPhrase);
  throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadFileFormat);
}

bool VelkarnConfiguration::LookupStringValue(std::string& target, const std::string& key) const
{
  if (!configuration_.isMember(key))
  {
    return false;
  }

  const Json::Value& value = configuration_[key];
  if (value.type() != Json::stringValue)
  {
    ThrowBadOption(key, " is not a string as expected");
  }

  target = value.asString();
  return true;
}

bool VelkarnConfiguration::LookupIntegerValue(int& target, const std::string& key) const
{
  if (!configuration_.isMember(key))
  {
    return false;
  }

  const Json::Value& value = configuration_[key];
  // A value outside "int" would be cut or throw inside jsoncpp: refuse it as
  // not being an integer of this kind.
  if ((value.type() != Json::intValue && value.type() != Json::uintValue) || !value.isInt())
  {
    ThrowBadOption(key, NOT_AN_INTEGER);
  }

  // After the check asInt cannot overflow: 3000000000 is a uintValue that fails isInt, and 3.0 is
  // a realValue, so both were refused above.
  target = value.asInt();
  return true;
}

bool VelkarnConfiguration::LookupUnsignedIntegerValue(unsigned int& target, const std::string& key) const
{
  int value;
  if (!LookupIntegerValue(value, key))
  {
    return false;
  }

  // Because LookupIntegerValue is reused, the accepted range is 0 to INT_MAX; larger values were
  // already refused there as non-integers.
  if (value < 0)
  {
    ThrowBadOption(key, " is not a positive integer as expected");
  }

  target = static_cast<unsigned int>(value);
  return true;
}

bool VelkarnConfiguration::LookupBooleanValue(bool& target, const std::string& key) const
{
  if (!configuration_.isMember(key))
  {
    return false;
  }

  const Json::Value& value = configuration_[key];
  if (value.type() != Json::booleanValue)
  {
    ThrowBadOption(key, " is not a Boolean as expected");
  }

  target = value.asBool();
  return true;
}

bool VelkarnConfiguration::LookupFloatValue(float& target, const std::string& key) const
{
  if (!configuration_.isMember(key))
  {
    return false;
  }

  const Json::Value& value = configuration_[key];
  // Integers are accepted as well as reals, so 2 reads as 2.0f.
  if (value.type() != Json::intValue && value.type() != Json::uintValue && value.type() != Json::realValue)
  {
    ThrowBadOption(key, NOT_AN_INTEGER);
  }

  target = value.asFloat();
  return true;
}

bool VelkarnConfiguration::LookupListOfStrings(std::list<std::string>& target, const std::string& key,
                                               bool allowSingleString) const
{
  // Cleared before anything else, so a missing key or a wrong type leaves "target" empty instead
  // of stale.
  target.clear();

  if (!configuration_.isMember(key))
  {
    return false;
  }

  const Json::Value& value = configuration_[key];
  // A bare string counts only when allowSingleString is set; otherwise it falls through to the
  // error below.
  if (value.type() == Json::stringValue && allowSingleString)
  {
    target.push_back(value.asString());
    return true;
  }

  if (value.type() == Json::arrayValue)
  {
    // Items gather in a local list and the loop stops at the first non-string element, so "target"
    // receives either the whole array or nothing; an empty array gives true with an empty list.
    std::list<std::string> items;
    bool ok = true;
    for (Json::Value::ArrayIndex i = 0; i < value.size() && ok; i++)
    {
      if (value[i].type() == Json::stringValue)
      {
        items.push_back(value[i].asString());
      }
      else
      {
        ok = false;
      }
    }

    if (ok)
    {
      target.swap(items);
      return true;
    }
  }

  ThrowBadOption(key, " is not a list of strings as expected");
}

bool VelkarnConfiguration::LookupSetOfStrings(std::set<std::string>& target, const std::string& key,
                                              bool allowSingleString) const
{
  std::list<std::string> items;
  if (!LookupListOfStrings(items, key, allowSingleString))
  {
    return false;
  }

  // Duplicates collapse and the order becomes sorted, so ["b","a","b"] gives {"a","b"}; a missing
  // key returns before this line and leaves "target" untouched.
  target = std::set<std::string>(items.begin(), items.end());
  return true;
}

std::string VelkarnConfiguration::GetStringValue(const std::string& key,
                                                 const std::string& defaultValue) const
{
  std::string value;
  // The default covers only a missing key; a present value of the wrong type still throws.
  return LookupStringValue(value, key) ? value : defaultValue;
}

int VelkarnConfiguration::GetIntegerValue(const std::string& key, int defaultValue) const
{
  int value;
  return LookupIntegerValue(value, key) ? value : defaultValue;
}

unsigned int VelkarnConfiguration::GetUnsignedIntegerValue(const std::string& key,
                                                           unsigned int defaultValue) const
{
  unsigned int value;
  return LookupUnsignedIntegerValue(value, key) ? value : defaultValue;
}

bool VelkarnConfiguration::GetBooleanValue(const std::string& key, bool defaultValue) const
{
  bool value;
  return LookupBooleanValue(value, key) ? value : defaultValue;
}

float VelkarnConfiguration::GetFloatValue(const std::string& key, float defaultValue) const
{
  float value;
  return LookupFloatValue(value, key) ? value : defaultValue;
}

void VelkarnConfiguration::GetDictionary(std::map<std::string, std::string>& target,
                                         const std::string& key) const
{
  target.clear();

  // A missing key leaves an empty dictionary and raises no error.
  if (!configuration_.isMember(key))
  {
    return;
  }

  const Json::Value& value = configuration_[key];
  if (value.type() != Json::objectValue)
  {
    ThrowBadOption(key, " is not a dictionary mapping strings to strings");
  }

  std::map<std::string, std::string> items;
  for (const std::string& name : value.getMemberNames())
  {
    // A single non-string member throws for the whole key, with "target" already cleared.
    if (value[name].type() != Json::stringValue)
    {
      ThrowBadOption(key, " is not a dictionary mapping strings to strings");
    }
    items[name] = value[name].asString();
  }
  target.swap(items);
}
}  // namespace VelkarnPlugins
