#include "Host/Sources/MultipartReader.h"

#include "Host/Sources/UriTools.h"

#include <algorithm>

namespace VelkarnHost
{
namespace
{
// Real parts carry a few short headers; the bound keeps a part of nothing but
// header lines from costing a map entry per line.
constexpr size_t kMaximumPartHeadersSize = 16 * 1024;

std::string Trim(const std::string& text)
{
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos)
  {
    return "";
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Searches bodies through windows of this size.
constexpr size_t kSearchWindow = 4 << 20;

// The first "text" in "body" from "position" on, npos if none: as
// body.find(), but one window at a time, "searched" told of each window
// searched in vain.
size_t Find(std::string_view body, std::string_view text, size_t position,
            const std::function<void(std::string_view)>& searched)
{
  if (!searched)
  {
    return body.find(text, position);
  }
  // Consecutive windows overlap by one byte less than the text, so that a
  // text across a window's end is found in the next.
  const size_t window = std::max(kSearchWindow, 2 * text.size());
  while (position < body.size())
  {
    const size_t end = position + std::min(window, body.size() - position);
    const size_t found = body.substr(0, end).find(text, position);
    if (found != std::string_view::npos || end == body.size())
    {
      return found;
    }
    const size_t next = end - (text.size() - 1);
    searched(body.substr(position, next - position));
    position = next;
  }
  return std::string_view::npos;
}

bool ParseContentLength(const std::string& text, size_t& length)
{
  if (text.empty() || text.size() > 15 || text.find_first_not_of("0123456789") != std::string::npos)
  {
    return false;
  }
  length = static_cast<size_t>(std::stoull(text));
  return true;
}
}  // namespace

std::string GetHeaderParameter(const std::string& header, const std::string& parameter)
{
  size_t position = header.find(';');
  while (position != std::string::npos)
  {
    const size_t next = header.find(';', position + 1);
    const std::string item = Trim(
        header.substr(position + 1, next == std::string::npos ? std::string::npos : next - position - 1));
    const size_t equal = item.find('=');
    if (equal != std::string::npos && ToLowerAscii(Trim(item.substr(0, equal))) == ToLowerAscii(parameter))
    {
      std::string value = Trim(item.substr(equal + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      {
        value = value.substr(1, value.size() - 2);
      }
      return value;
    }
    position = next;
  }
  return "";
}

MultipartResult ReadMultipart(std::string_view body, const std::string& boundary, size_t maximumParts,
                              std::vector<MultipartPart>& parts,
                              const std::function<void(std::string_view searched)>& searched)
{
  parts.clear();
  if (boundary.empty())
  {
    return MultipartResult_Malformed;
  }
  const std::string delimiter = "--" + boundary;
  const std::string separator = "\r\n" + delimiter;

  size_t position = Find(body, delimiter, 0, searched);
  if (position == std::string_view::npos ||
      (position != 0 && (position < 2 || body.compare(position - 2, 2, "\r\n") != 0)))
  {
    return MultipartResult_Malformed;
  }
  position += delimiter.size();

  for (;;)
  {
    if (body.compare(position, 2, "--") == 0)
    {
      return MultipartResult_Success;  // closing delimiter; what follows is an epilogue
    }
    if (parts.size() >= maximumParts)
    {
      return MultipartResult_TooManyParts;
    }
    // Transport padding, then the end of the delimiter line.
    while (position < body.size() && (body[position] == ' ' || body[position] == '\t'))
    {
      position++;
    }
    if (body.compare(position, 2, "\r\n") != 0)
    {
      return MultipartResult_Malformed;
    }
    position += 2;

    MultipartPart part;
    const size_t headersStart = position;
    while (body.compare(position, 2, "\r\n") != 0)
    {
      // Searched no further than the header section may go: what follows
      // may be a GiB without a line break.
      const size_t end = body.substr(0, headersStart + kMaximumPartHeadersSize + 2).find("\r\n", position);
      if (end == std::string_view::npos || end - headersStart > kMaximumPartHeadersSize)
      {
        return MultipartResult_Malformed;
      }
      const std::string line(body.substr(position, end - position));
      const size_t colon = line.find(':');
      if (colon == std::string::npos)
      {
        return MultipartResult_Malformed;
      }
      part.headers[ToLowerAscii(Trim(line.substr(0, colon)))] = Trim(line.substr(colon + 1));
      position = end + 2;
    }
    position += 2;

    size_t end = std::string_view::npos;
    size_t length = 0;
    auto contentLength = part.headers.find("content-length");
    if (contentLength != part.headers.end() && ParseContentLength(contentLength->second, length) &&
        length <= body.size() - position && body.compare(position + length, separator.size(), separator) == 0)
    {
      end = position + length;
    }
    else
    {
      end = Find(body, separator, position, searched);
      if (end == std::string_view::npos)
      {
        return MultipartResult_Malformed;
      }
    }

    part.body = body.substr(position, end - position);
    parts.push_back(std::move(part));
    position = end + separator.size();
  }
}
}  // namespace VelkarnHost
