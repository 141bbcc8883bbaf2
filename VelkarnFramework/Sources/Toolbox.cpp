/*
 * Implements the string helpers: ASCII lower-casing, Base64 encoding and strict decoding, and
 * random UUID text through libuuid. Encoding packs each three input bytes into a 24-bit group and
 * emits four 6-bit alphabet indices. Decoding reverses this with a bit accumulator that yields a
 * byte whenever eight bits are pending. The functions share no state.
 */
#include "VelkarnFramework/Sources/Toolbox.h"

#include <uuid/uuid.h>

#include <cstdint>

namespace Velkarn
{
namespace Toolbox
{
namespace
{
// The value of a character of the standard Base64 alphabet, or -1.
int DecodeBase64Character(char c)
{
  if (c >= 'A' && c <= 'Z')
  {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z')
  {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9')
  {
    return c - '0' + 52;
  }
  if (c == '+')
  {
    return 62;
  }
  if (c == '/')
  {
    return 63;
  }
  return -1;
}
}  // namespace

void ToLowerCase(std::string& text)
{
  for (char& c : text)
  {
    if (c >= 'A' && c <= 'Z')
    {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
}

void EncodeBase64(std::string& result, const std::string& data)
{
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

  result.clear();
  // Four characters per started group of three bytes: 5 bytes give 4 * ((5 + 2) / 3) = 8
  // characters.
  result.reserve(4 * ((data.size() + 2) / 3));

  size_t i = 0;
  // Only full groups are handled here; writing the test as i + 3 <= size avoids the unsigned wrap
  // that size - 3 would suffer for inputs shorter than three bytes.
  for (; i + 3 <= data.size(); i += 3)
  {
    const uint32_t group = (static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16) |
                           (static_cast<uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8) |
                           static_cast<uint32_t>(static_cast<unsigned char>(data[i + 2]));
    result.push_back(alphabet[(group >> 18) & 0x3f]);
    result.push_back(alphabet[(group >> 12) & 0x3f]);
    result.push_back(alphabet[(group >> 6) & 0x3f]);
    result.push_back(alphabet[group & 0x3f]);
  }

  // The zero-filled last group yields two or three characters, then "=" completes four. Example:
  // the byte 0x4d gives group 0x4d0000, indices 19 and 16, so "TQ==".
  const size_t remaining = data.size() - i;
  if (remaining == 1)
  {
    const uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16;
    result.push_back(alphabet[(group >> 18) & 0x3f]);
    result.push_back(alphabet[(group >> 12) & 0x3f]);
    result.append("==");
  }
  else if (remaining == 2)
  {
    const uint32_t group = (static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16) |
                           (static_cast<uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8);
    result.push_back(alphabet[(group >> 18) & 0x3f]);
    result.push_back(alphabet[(group >> 12) & 0x3f]);
    result.push_back(alphabet[(group >> 6) & 0x3f]);
    result.push_back('=');
  }
}

bool DecodeBase64(std::string& target, const std::string& text)
{
  size_t end = text.size();
  // At most two trailing "=" are stripped; a third stays in the text and fails below as an invalid
  // character.
  while (end > 0 && text[end - 1] == '=' && text.size() - end < 2)
  {
    end--;
  }
  const size_t padding = text.size() - end;

  // One leftover character holds only 6 bits, less than a byte. Padding is accepted only when it
  // brings the length to a multiple of four, so "TQ=" (3 characters) is rejected.
  if (end % 4 == 1 || (padding > 0 && text.size() % 4 != 0))
  {
    return false;
  }

  std::string decoded;
  decoded.reserve(end / 4 * 3 + 2);

  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < end; i++)
  {
    const int value = DecodeBase64Character(text[i]);
    if (value < 0)
    {
      return false;  // Also a third "=", or one before the end
    }
    // After the shift the pending count never exceeds 12, so masking to 16 bits keeps every bit
    // still needed.
    bits = ((bits << 6) | static_cast<uint32_t>(value)) & 0xffffu;
    count += 6;
    if (count >= 8)
    {
      count -= 8;
      // Emits the oldest eight pending bits; the 2 or 4 bits left at the end are dropped. That is
      // why "TQ" and "TR" both decode to "M": (19 << 6 | 17) >> 4 = 77.
      decoded.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }

  // The swap happens only on success, so "target" keeps its old content on every false return.
  target.swap(decoded);
  return true;
}

std::string GenerateUuid()
{
  uuid_t uuid;
  uuid_generate_random(uuid);

  char text[37];  // 36 characters and the terminating zero
  uuid_unparse_lower(uuid, text);
  return std::string(text);
}
}  // namespace Toolbox
}  // namespace Velkarn
