/*
 * Every reader checks the JSON type of a member before converting it, so the library's loose
 * conversions (a number read as a string, a string read as a Boolean) never run. Each mismatch
 * throws BadFileFormat with the field name and the log flag set. WriteMapOfStrings builds the flat
 * object of strings that ReadMapOfStrings accepts, so a map written and read back under the same
 * field comes back equal.
 */
#include "VelkarnFramework/Sources/SerializationToolbox.h"

#include "VelkarnFramework/Sources/VelkarnException.h"

namespace Velkarn
{
namespace SerializationToolbox
{
std::string ReadString(const Json::Value& value, const std::string& field)
{
  // Short-circuit order matters: isMember runs only on a value known to be an object, and
  // value[field] only on a member known to exist.
  if (value.type() != Json::objectValue || !value.isMember(field) || value[field].type() != Json::stringValue)
  {
    throw VelkarnException(ErrorCode_BadFileFormat, "String value expected in field: " + field, true);
  }

  return value[field].asString();
}

bool ReadBoolean(const Json::Value& value, const std::string& field)
{
  if (value.type() != Json::objectValue || !value.isMember(field) ||
      value[field].type() != Json::booleanValue)
  {
    throw VelkarnException(ErrorCode_BadFileFormat, "Boolean value expected in field: " + field, true);
  }

  return value[field].asBool();
}

void ReadMapOfStrings(std::map<std::string, std::string>& target, const Json::Value& value,
                      const std::string& field)
{
  if (value.type() != Json::objectValue || !value.isMember(field) || value[field].type() != Json::objectValue)
  {
    throw VelkarnException(ErrorCode_BadFileFormat,
                           "Associative array of strings to strings expected in field: " + field, true);
  }

  const Json::Value& source = value[field];

  // The map is cleared only after the outer checks pass, so a prefilled map is replaced, never
  // merged into.
  target.clear();

  // getMemberNames() is sorted by name, the order of the JSON library.
  for (const std::string& name : source.getMemberNames())
  {
    const Json::Value& item = source[name];
    if (item.type() != Json::stringValue)
    {
      throw VelkarnException(ErrorCode_BadFileFormat,
                             "Associative array of string to strings expected in field: " + field, true);
    }

    // Member names of one JSON object are distinct, so each assignment inserts a new key and none
    // overwrites another.
    target[name] = item.asString();
  }
}

void WriteMapOfStrings(Json::Value& target, const std::map<std::string, std::string>& values,
                       const std::string& field)
{
  if (target.type() != Json::objectValue || target.isMember(field))
  {
    throw VelkarnException(ErrorCode_BadFileFormat);
  }

  // The member is built in a local object and attached in one assignment. An empty map still gives
  // "field": {}, not null.
  Json::Value object = Json::objectValue;
  for (const auto& entry : values)
  {
    object[entry.first] = entry.second;
  }

  target[field] = std::move(object);
}
}  // namespace SerializationToolbox
}  // namespace Velkarn
