/*
 * Walks the configurator's form fields in display order and reports the first field that is
 * required and shown but whose key is absent from the request, naming that field as it would read
 * inside a sentence.
 */
#include "Plugin/RequiredParameters.h"

#include <cctype>
#include <vector>

namespace
{
bool IsUpper(char c)
{
  // The cast to unsigned char keeps std::isupper defined for bytes above 127.
  return std::isupper(static_cast<unsigned char>(c)) != 0;
}

// "Username" -> "username"; "URL" and "API key" are kept: their second
// letter is a capital too.
std::string InSentence(const std::string& name)
{
  std::string result = name;
  // For example "Username" becomes "username", "URL" is kept because "R" is also upper case, and a
  // single "X" becomes "x".
  if (!result.empty() && IsUpper(result[0]) && (result.size() == 1 || !IsUpper(result[1])))
  {
    result[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(result[0])));
  }
  return result;
}

bool IsShown(const DestinationParameter& field, const std::map<std::string, std::string>& parameters)
{
  if (field.GetShownWhenKey().empty())
  {
    return true;
  }
  const auto choice = parameters.find(field.GetShownWhenKey());
  // A field tied to a choice is hidden, and so not required, when the choice is absent or has
  // another value.
  return choice != parameters.end() && choice->second == field.GetShownWhenValue();
}
}  // namespace

bool HasRequiredParameters(std::string& error, const IDestinationConfigurator& configurator,
                           const std::map<std::string, std::string>& parameters)
{
  std::vector<DestinationParameter> fields;
  configurator.ListParameters(fields);

  for (const DestinationParameter& field : fields)
  {
    if (field.IsOptional() || !IsShown(field, parameters))
    {
      continue;
    }

    // Only the key's presence is checked, so an empty value satisfies a required field.
    if (parameters.find(field.GetKey()) == parameters.end())
    {
      error = "No " + InSentence(field.GetName()) + " was provided";
      return false;
    }
  }

  return true;
}
