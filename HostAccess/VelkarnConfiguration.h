#pragma once

#include <json/value.h>

#include <list>
#include <map>
#include <set>
#include <string>

namespace VelkarnPlugins
{
// Read-only view of the host configuration, or of one section of it (then
// "path" is the section's dotted path, used to name options in messages).
// Owned by its creator and never shared between threads; each loading view
// asks the host again.
//
// Lookups: an absent key gives false (or the default) and leaves the target
// untouched; a value of the wrong type logs "The configuration option
// "<path>" <closing phrase>" at error severity and throws
// ErrorCode_BadFileFormat.
class VelkarnConfiguration
{
public:
  // Loads the whole host configuration (see LoadConfiguration).
  VelkarnConfiguration();

  // true: loads the whole host configuration; false: an empty object, asking
  // nothing of the host (the target of GetSection).
  explicit VelkarnConfiguration(bool load);

  // Replaces the configuration with the host's. Throws
  // ErrorCode_BadSequenceOfCalls without a context; ErrorCode_InternalError
  // (after logging "Cannot access the Velkarn configuration") when the host
  // gives none; ErrorCode_BadFileFormat when it does not parse;
  // ErrorCode_InternalError (after logging "Unable to read the Velkarn
  // configuration") when it is not an object. Unchanged on failure.
  void LoadConfiguration();

  const Json::Value& GetJson() const { return configuration_; }

  // "key" alone for the whole configuration, else path + "." + key.
  std::string GetPath(const std::string& key) const;

  bool IsSection(const std::string& key) const;

  // "target" becomes the view of that section (an empty object when absent).
  // A member that is not an object logs "The configuration section "<path>"
  // is not an associative array as expected" and throws
  // ErrorCode_BadFileFormat.
  void GetSection(VelkarnConfiguration& target, const std::string& key) const;

  bool LookupStringValue(std::string& target, const std::string& key) const;
  bool LookupIntegerValue(int& target, const std::string& key) const;
  bool LookupUnsignedIntegerValue(unsigned int& target, const std::string& key) const;
  bool LookupBooleanValue(bool& target, const std::string& key) const;
  bool LookupFloatValue(float& target, const std::string& key) const;

  // Empties "target" first; accepts an array of strings, and a single string
  // when "allowSingleString".
  bool LookupListOfStrings(std::list<std::string>& target, const std::string& key,
                           bool allowSingleString) const;

  // As the list lookup; "target" is replaced only on success.
  bool LookupSetOfStrings(std::set<std::string>& target, const std::string& key,
                          bool allowSingleString) const;

  std::string GetStringValue(const std::string& key, const std::string& defaultValue) const;
  int GetIntegerValue(const std::string& key, int defaultValue) const;
  unsigned int GetUnsignedIntegerValue(const std::string& key, unsigned int defaultValue) const;
  bool GetBooleanValue(const std::string& key, bool defaultValue) const;
  float GetFloatValue(const std::string& key, float defaultValue) const;

  // Empties "target"; leaves it empty when absent; requires an object of
  // strings.
  void GetDictionary(std::map<std::string, std::string>& target, const std::string& key) const;

private:
  // Logs the message naming the option by its path, then throws
  // ErrorCode_BadFileFormat.
  [[noreturn]] void ThrowBadOption(const std::string& key, const char* closingPhrase) const;

  Json::Value configuration_;
  std::string path_;
};
}  // namespace VelkarnPlugins
