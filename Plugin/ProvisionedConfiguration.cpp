/*
 * Turns the "ZenbarCloud" section of the host's configuration into a ProvisionedConfiguration. The
 * section's keys are checked first. The "Destination" object is then converted into the string
 * fields its kind's configurator accepts, with the secret read from a file when "PasswordFile" is
 * given, and the registry builds the server from them. Each of the three boolean options falls
 * back to a default-constructed ProvisionedConfiguration's value. Every rejection raises
 * ErrorCode_BadFileFormat with a sentence naming the section, and the target is assigned only
 * after all steps succeed.
 */
#include "Plugin/ProvisionedConfiguration.h"

#include "VelkarnFramework/Sources/SystemToolbox.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

const char* const PROVISIONING_SECTION = "ZenbarCloud";

namespace
{
const char* const DESTINATION = "Destination";
const char* const PASSWORD_FILE = "PasswordFile";
const char* const DESTINATION_KEY = "id";
// Order matters: indexes 0, 1 and 2 are read below as routing, deletion and recovery.
const char* const OPTIONS[] = {"AutomatedRouting", "AutomatedDeletion", "AutomatedRecovery"};

[[noreturn]] void Refuse(const std::string& sentence)
{
  // For example: The configuration section "ZenbarCloud" cannot be used: "Destination" is missing.
  throw Velkarn::VelkarnException(
      Velkarn::ErrorCode_BadFileFormat,
      std::string("The configuration section \"") + PROVISIONING_SECTION + "\" cannot be used: " + sentence,
      true);
}

std::string Quote(const std::string& key)
{
  return "\"" + key + "\"";
}

// The secret as a file holds it: "echo secret > file" adds a line break.
std::string ReadSecretFile(const std::string& path)
{
  std::string content;
  try
  {
    Velkarn::SystemToolbox::ReadFile(content, path, false);
  }
  catch (const Velkarn::VelkarnException&)
  {
    // Any read error becomes this refusal naming the path; the library's own message is not kept.
    Refuse(Quote(PASSWORD_FILE) + " names a file that cannot be read: " + path);
  }

  // Only one trailing line break is removed: "pw\r\n" gives "pw", while "pw\n\n" gives "pw\n".
  if (!content.empty() && content.back() == '\n')
  {
    content.pop_back();
    if (!content.empty() && content.back() == '\r')
    {
      content.pop_back();
    }
  }

  // A file holding nothing but a line break counts as empty.
  if (content.empty())
  {
    Refuse(Quote(PASSWORD_FILE) + " names an empty file: " + path);
  }

  return content;
}

// The fields of the destination as "/api/connect" receives them.
std::map<std::string, std::string> ReadDestinationFields(const Json::Value& destination,
                                                         const DestinationsRegistry& registry)
{
  if (!destination.isObject())
  {
    Refuse(Quote(DESTINATION) + " must be an object with the fields of the destination");
  }

  if (!destination.isMember(DESTINATION_KEY) || !destination[DESTINATION_KEY].isString())
  {
    Refuse(Quote(DESTINATION) + " must name its kind in " + Quote(DESTINATION_KEY));
  }

  std::vector<std::string> kinds;
  registry.ListDestinations(kinds);
  const std::string kind = destination[DESTINATION_KEY].asString();
  // The kind is checked against the list before GetDestination is called, so an unknown kind gets
  // a readable refusal.
  if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
  {
    Refuse("there is no destination of kind " + Quote(kind));
  }

  const IDestinationConfigurator& configurator = registry.GetDestination(kind);
  std::vector<DestinationParameter> parameters;
  configurator.ListParameters(parameters);
  const std::string secret = configurator.GetSecretParameter();

  std::map<std::string, std::string> fields;
  for (const std::string& name : destination.getMemberNames())
  {
    const bool listed = std::any_of(parameters.begin(), parameters.end(),
                                    [&name](const DestinationParameter& p) { return p.GetKey() == name; });
    // Accepted names are the kind's parameters, "id", and "PasswordFile" only when the kind
    // declares a secret parameter.
    const bool known = listed || name == DESTINATION_KEY || (name == PASSWORD_FILE && !secret.empty());
    if (!known)
    {
      Refuse(Quote(name) + " is not a field of the destination " + Quote(kind));
    }
    if (!destination[name].isString())
    {
      Refuse(Quote(DESTINATION) + "." + Quote(name) + " must be a string");
    }
    // "id" stays among the fields, since the registry's Configure receives it too.
    fields[name] = destination[name].asString();
  }

  const std::map<std::string, std::string>::iterator file = fields.find(PASSWORD_FILE);
  if (file != fields.end())
  {
    // For example, giving both the secret field and "PasswordFile" is refused.
    if (fields.count(secret) != 0)
    {
      Refuse("give either " + Quote(secret) + " or " + Quote(PASSWORD_FILE) + ", not both");
    }
    // The file's contents take the secret's name, and "PasswordFile" is removed so the
    // configurator never sees it.
    fields[secret] = ReadSecretFile(file->second);
    fields.erase(PASSWORD_FILE);
  }

  return fields;
}

bool ReadOption(const Json::Value& section, const char* name, bool defaultValue)
{
  if (!section.isMember(name))
  {
    return defaultValue;
  }
  if (!section[name].isBool())
  {
    Refuse(Quote(name) + " must be true or false");
  }
  return section[name].asBool();
}
}  // namespace

bool ReadProvisionedConfiguration(ProvisionedConfiguration& target, const Json::Value& section,
                                  const DestinationsRegistry& registry)
{
  // An absent section returns false, leaving the target untouched.
  if (section.isNull())
  {
    return false;
  }

  if (!section.isObject())
  {
    Refuse("it must be an object");
  }

  // Unknown keys are checked before "Destination" is required, so a misspelt "Destination" is
  // reported as an unknown key.
  for (const std::string& name : section.getMemberNames())
  {
    if (name != DESTINATION && std::find(std::begin(OPTIONS), std::end(OPTIONS), name) == std::end(OPTIONS))
    {
      Refuse(Quote(name) + " is not one of its keys (" + Quote(DESTINATION) + ", " + Quote(OPTIONS[0]) +
             ", " + Quote(OPTIONS[1]) + ", " + Quote(OPTIONS[2]) + ")");
    }
  }

  if (!section.isMember(DESTINATION))
  {
    Refuse(Quote(DESTINATION) + " is missing");
  }

  ProvisionedConfiguration result;
  const std::map<std::string, std::string> fields = ReadDestinationFields(section[DESTINATION], registry);
  std::string error;
  // The registry's error sentence becomes the refusal's text.
  if (!registry.Configure(result.server, error, fields))
  {
    Refuse(error);
  }

  const ProvisionedConfiguration defaults;
  result.automatedRouting = ReadOption(section, OPTIONS[0], defaults.automatedRouting);
  result.automatedDeletion = ReadOption(section, OPTIONS[1], defaults.automatedDeletion);
  result.automatedRecovery = ReadOption(section, OPTIONS[2], defaults.automatedRecovery);

  // Assigned only here, so any refusal above leaves the target as it was.
  target = std::move(result);
  return true;
}
