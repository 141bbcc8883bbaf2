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

// Replaces "target" with the bytes of the standard Base64 "text" and returns
// true: alphabet A-Z a-z 0-9 + /, then either no padding or the "=" that
// complete the text to a multiple of four characters. Returns false,
// "target" untouched, for anything else: another character (space, line
// break, the URL-safe "-" and "_"), "=" elsewhere than at the end, a padding
// that does not complete the last group, or a last group of one character,
// which cannot hold a byte. The unused low bits of the last character are
// ignored, as most encoders leave them at zero. "" gives "".
bool DecodeBase64(std::string& target, const std::string& text);

// A fresh random (version 4) UUID: 36 characters, lower-case hexadecimal
// digits in groups of 8-4-4-4-12 separated by hyphens.
std::string GenerateUuid();
}  // namespace Toolbox
}  // namespace Velkarn
