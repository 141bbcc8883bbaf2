#include "HostAccess/JsonText.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>

namespace VelkarnPlugins
{
namespace JsonText
{
bool Parse(Json::Value& target, const void* data, size_t size)
{
  if (data == nullptr && size != 0)
  {
    return false;
  }

  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["failIfExtra"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());

  const char* begin = static_cast<const char*>(data);
  if (begin == nullptr)
  {
    return false;
  }

  Json::Value parsed;
  std::string errors;
  try
  {
    if (!reader->parse(begin, begin + size, &parsed, &errors))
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
