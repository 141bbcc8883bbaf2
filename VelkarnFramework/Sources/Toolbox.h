#pragma once

#include <string>

namespace Velkarn
{
// Stateless string helpers; safe from any thread.
namespace Toolbox
{
// Letters A to Z become a to z, byte by byte; every other byte is unchanged.
void ToLowerCase(std::string& text);

// Replaces "result" with the standard Base64 text of "data" (alphabet
// A-Z a-z 0-9 + /, "=" padding, no line breaks). Empty data gives "".
void EncodeBase64(std::string& result, const std::string& data);

// A fresh random (version 4) UUID: 36 characters, lower-case hexadecimal
// digits in groups of 8-4-4-4-12 separated by hyphens.
std::string GenerateUuid();
}  // namespace Toolbox
}  // namespace Velkarn
