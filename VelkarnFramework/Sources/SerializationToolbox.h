#pragma once

#include <json/value.h>

#include <map>
#include <string>

namespace Velkarn
{
// Typed access to the fields of JSON objects. No conversion between JSON
// types ever happens: the string "true" is not a Boolean. Every failure
// raises VelkarnException(ErrorCode_BadFileFormat), its detail written to the
// log. Stateless; safe from any thread.
namespace SerializationToolbox
{
// The string in member "field" of the object "value". Raises with
// "String value expected in field: <field>".
std::string ReadString(const Json::Value& value, const std::string& field);

// The Boolean in member "field" of the object "value". Raises with
// "Boolean value expected in field: <field>".
bool ReadBoolean(const Json::Value& value, const std::string& field);

// Replaces "target" with the member "field" of "value", an object of strings.
// If "value" is not an object or the field is missing or not an object,
// raises with "Associative array of strings to strings expected in field:
// <field>" and leaves "target" untouched. If a member is not a string,
// raises with "Associative array of string to strings expected in field:
// <field>"; "target" then holds the members (sorted by name) read before it.
void ReadMapOfStrings(std::map<std::string, std::string>& target, const Json::Value& value,
                      const std::string& field);

// Adds "values" to the object "target" as member "field", an object of
// strings. Raises (no detail) if "target" is not an object or already has
// that member; "target" is then unchanged.
void WriteMapOfStrings(Json::Value& target, const std::map<std::string, std::string>& values,
                       const std::string& field);
}  // namespace SerializationToolbox
}  // namespace Velkarn
