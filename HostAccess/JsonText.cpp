#include "HostAccess/JsonText.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cmath>
#include <memory>

namespace VelkarnPlugins
{
namespace JsonText
{
namespace
{
// Whether arrays and objects nest deeper than MAXIMUM_DEPTH anywhere in the
// text. One pass that stops at the first level too deep, reading strings
// and comments as the reader does (a quote or a bracket inside them counts
// for nothing), so that the reader never recurses deeper than that.
bool NestsTooDeep(const char* text, size_t size)
{
  size_t depth = 0;
  for (size_t i = 0; i < size; i++)
  {
    switch (text[i])
    {
      case '"':
        for (i++; i < size && text[i] != '"'; i++)
        {
          if (text[i] == '\\')
          {
            i++;  // the escaped character, a quote included
          }
        }
        break;
      case '/':
        if (i + 1 < size && text[i + 1] == '/')
        {
          while (i < size && text[i] != '\n' && text[i] != '\r')
          {
            i++;
          }
        }
        else if (i + 1 < size && text[i + 1] == '*')
        {
          for (i += 2; i < size && !(text[i] == '*' && i + 1 < size && text[i + 1] == '/'); i++)
          {
          }
          i++;
        }
        break;
      case '[':
      case '{':
        if (++depth > MAXIMUM_DEPTH)
        {
          return true;
        }
        break;
      case ']':
      case '}':
        if (depth > 0)
        {
          depth--;
        }
        break;
      default:
        break;
    }
  }
  return false;
}

// Whether "value" holds a number too large for a double (1e999 reads as
// infinity): stored, it would be written back as a number no reader takes.
// Recursion bounded by NestsTooDeep.
bool HasNonFiniteNumber(const Json::Value& value)
{
  switch (value.type())
  {
    case Json::realValue:
      return !std::isfinite(value.asDouble());
    case Json::arrayValue:
    case Json::objectValue:
      for (const Json::Value& item : value)
      {
        if (HasNonFiniteNumber(item))
        {
          return true;
        }
      }
      return false;
    default:
      return false;
  }
}

// The reader of this thread, made once: making one builds its settings, a
// JSON object of a dozen members, which cost more than parsing the small
// answers that the plug-in mostly reads. A reader starts every parse afresh.
Json::CharReader& GetReader()
{
  thread_local const std::unique_ptr<Json::CharReader> reader = []
  {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["failIfExtra"] = true;
    // The reader's own bound, above the scan's: a second guard should they
    // ever read a text differently.
    builder["stackLimit"] = static_cast<int>(2 * MAXIMUM_DEPTH);
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
  return *reader;
}
}  // namespace

bool Parse(Json::Value& target, const void* data, size_t size)
{
  if (data == nullptr && size != 0)
  {
    return false;
  }
  if (data != nullptr && NestsTooDeep(static_cast<const char*>(data), size))
  {
    return false;
  }

  const char* begin = static_cast<const char*>(data);
  if (begin == nullptr)
  {
    return false;
  }

  Json::Value parsed;
  std::string errors;
  try
  {
    if (!GetReader().parse(begin, begin + size, &parsed, &errors))
    {
      return false;
    }
  }
  catch (const Json::Exception&)
  {
    // The reader throws, instead of failing, on nesting deeper than it
    // accepts: such a text is as malformed as any other.
    return false;
  }

  if (HasNonFiniteNumber(parsed))
  {
    return false;
  }

  target.swap(parsed);
  return true;
}

std::string WriteCompact(const Json::Value& value)
{
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;  // see WriteDocument
  return Json::writeString(builder, value);
}

std::string WriteStyled(const Json::Value& value)
{
  return Json::StyledWriter().write(value);
}

std::string WriteDocument(const Json::Value& value)
{
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "   ";
  // Texts are written byte for byte: escaping would replace every byte that
  // is not valid UTF-8 (an API key typed in another encoding) with U+FFFD, so
  // a stored document would no longer read back as it was saved.
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}
}  // namespace JsonText
}  // namespace VelkarnPlugins
