/*
 * Percent-decoding, splitting of "path?query" and of paths on '/', and ASCII lowercasing, all
 * working on bytes with no locale or UTF-8 handling.
 */
#include "Host/Sources/UriTools.h"

namespace VelkarnHost
{
namespace
{
int HexValue(char c)
{
  if (c >= '0' && c <= '9')
  {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f')
  {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F')
  {
    return c - 'A' + 10;
  }
  return -1;
}
}  // namespace

std::string DecodeUriComponent(const std::string& text, bool plusIsSpace)
{
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++)
  {
    // Two hex digits must follow '%': a "%4" at the end or a "%zz" is copied as it is. A decoded
    // byte may be any value, '/' or NUL included.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0)
    {
      result.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    }
    else if (plusIsSpace && text[i] == '+')
    {
      result.push_back(' ');
    }
    else
    {
      result.push_back(text[i]);
    }
  }
  return result;
}

void SplitUri(const std::string& uri, std::string& path,
              std::vector<std::pair<std::string, std::string>>& arguments)
{
  arguments.clear();
  const size_t question = uri.find('?');
  // substr(0, npos) takes the whole URI when there is no '?'; '+' stays as it is in the path.
  path = DecodeUriComponent(uri.substr(0, question), false);
  if (question == std::string::npos)
  {
    return;
  }

  const std::string query = uri.substr(question + 1);
  size_t start = 0;
  // "<=" lets the item after the last '&' be read; empty items are skipped, so "a=1&&b" gives
  // ("a","1") and ("b","").
  while (start <= query.size())
  {
    size_t end = query.find('&', start);
    if (end == std::string::npos)
    {
      end = query.size();
    }
    const std::string item = query.substr(start, end - start);
    if (!item.empty())
    {
      // Only the first '=' splits: "k=a=b" gives ("k","a=b").
      const size_t equal = item.find('=');
      arguments.emplace_back(
          DecodeUriComponent(item.substr(0, equal), true),
          equal == std::string::npos ? "" : DecodeUriComponent(item.substr(equal + 1), true));
    }
    start = end + 1;
  }
}

std::vector<std::string> SplitPath(const std::string& path)
{
  std::vector<std::string> components;
  size_t start = 0;
  while (start < path.size())
  {
    size_t end = path.find('/', start);
    if (end == std::string::npos)
    {
      end = path.size();
    }
    if (end > start)
    {
      components.push_back(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return components;
}

std::string ToLowerAscii(const std::string& text)
{
  std::string result(text);
  for (char& c : result)
  {
    // Only 'A' to 'Z' change; any other byte is kept.
    if (c >= 'A' && c <= 'Z')
    {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return result;
}
}  // namespace VelkarnHost
