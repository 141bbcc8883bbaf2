#include "VelkarnFramework/Sources/Toolbox.h"

#include <uuid/uuid.h>

namespace Velkarn
{
namespace Toolbox
{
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
  result.reserve(4 * ((data.size() + 2) / 3));

  size_t i = 0;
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
