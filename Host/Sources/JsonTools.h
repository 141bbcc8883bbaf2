#pragma once

#include <json/json.h>

#include <string>

namespace VelkarnHost
{
std::string ToStyledJson(const Json::Value& value);
std::string ToCompactJson(const Json::Value& value);

// False when the text is not one JSON document (nesting too deep included).
bool ParseJson(const std::string& text, Json::Value& value);

// Checks the body of a declaration (a peer or a DICOMweb server): an object
// with a string "Url" and, when present, an object of strings "HttpHeaders".
// Returns the compact text to store; throws HostException(BadFileFormat).
std::string CheckDeclarationBody(const std::string& body);

// What HTTP clients see of every value of a declaration's "HttpHeaders".
extern const char* const kMaskedHeaderValue;

// Replaces the value of every header of "declaration"'s "HttpHeaders" with
// kMaskedHeaderValue: the names stay, the credentials they carry do not.
void MaskHeaderValues(Json::Value& declaration);
}  // namespace VelkarnHost
