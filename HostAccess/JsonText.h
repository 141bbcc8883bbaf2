#pragma once

#include <json/value.h>

#include <cstddef>
#include <string>

namespace VelkarnPlugins
{
// JSON text conversions shared by this layer. Thread-safe, never log.
namespace JsonText
{
// Parses exactly "size" bytes (no terminating NUL needed; comments accepted,
// trailing non-space text refused, nesting deeper than the reader accepts
// refused). False leaves "target" untouched; never throws for bad text.
bool Parse(Json::Value& target, const void* data, size_t size);

// One line, no spaces or newline added.
std::string WriteCompact(const Json::Value& value);

// Indented, multi-line; texts byte for byte (not escaped), so that what is
// read back with Parse is what was written, UTF-8 or not.
std::string WriteStyled(const Json::Value& value);
}  // namespace JsonText
}  // namespace VelkarnPlugins
