#pragma once

#include <json/value.h>

#include <cstddef>
#include <string>

namespace VelkarnPlugins
{
// JSON text conversions shared by this layer. Thread-safe, never log.
namespace JsonText
{
// The deepest nesting of arrays and objects that Parse accepts.
constexpr size_t MAXIMUM_DEPTH = 64;

// Parses exactly "size" bytes (no terminating NUL needed; comments accepted,
// trailing non-space text refused). Texts nesting deeper than MAXIMUM_DEPTH
// are refused before parsing, in time linear in the size and constant stack;
// numbers beyond a double's range (1e999) are refused too. False leaves
// "target" untouched; never throws for bad text.
bool Parse(Json::Value& target, const void* data, size_t size);

// One line, no spaces or newline added; texts byte for byte, as
// WriteDocument (what is sent to the host is stored as it was given).
std::string WriteCompact(const Json::Value& value);

// The text of a REST answer: the JSON library's styled writer (indented,
// short arrays of numbers on one line, a final newline). Texts that are not
// valid UTF-8 are escaped, so an answer is always valid JSON.
std::string WriteStyled(const Json::Value& value);

// The text of a stored document: indented, multi-line, texts byte for byte
// (not escaped), so that what is read back with Parse is what was written,
// UTF-8 or not.
std::string WriteDocument(const Json::Value& value);
}  // namespace JsonText
}  // namespace VelkarnPlugins
