#include "Host/Sources/JsonTools.h"

#include "Host/Sources/HostException.h"

#include <memory>

#include <sstream>

namespace VelkarnHost
{
namespace
{
// Writers and readers are made once per thread: making one builds its
// settings, a JSON object of a dozen members, which cost more than writing
// or reading the small documents of most answers (an instance's
// description). Each write and parse starts afresh.
std::unique_ptr<Json::StreamWriter> MakeWriter(const char* indentation)
{
  Json::StreamWriterBuilder builder;
  builder["indentation"] = indentation;
  return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
}

std::string Write(Json::StreamWriter& writer, const Json::Value& value, const char* end)
{
  std::ostringstream text;
  writer.write(value, &text);
  text << end;
  return text.str();
}
}  // namespace

std::string ToStyledJson(const Json::Value& value)
{
  thread_local const std::unique_ptr<Json::StreamWriter> writer = MakeWriter("  ");
  return Write(*writer, value, "\n");
}

std::string ToCompactJson(const Json::Value& value)
{
  thread_local const std::unique_ptr<Json::StreamWriter> writer = MakeWriter("");
  return Write(*writer, value, "");
}

bool ParseJson(const std::string& text, Json::Value& value)
{
  thread_local const std::unique_ptr<Json::CharReader> reader = []
  {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["failIfExtra"] = true;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
  std::string errors;
  try
  {
    return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  }
  catch (const Json::Exception&)
  {
    // The reader throws, instead of failing, on nesting deeper than it
    // accepts: such a text is as malformed as any other.
    return false;
  }
}

const char* const kMaskedHeaderValue = "********";

void MaskHeaderValues(Json::Value& declaration)
{
  if (!declaration.isObject() || !declaration["HttpHeaders"].isObject())
  {
    return;
  }
  Json::Value& headers = declaration["HttpHeaders"];
  for (const std::string& name : headers.getMemberNames())
  {
    headers[name] = kMaskedHeaderValue;
  }
}

std::string CheckDeclarationBody(const std::string& body)
{
  Json::Value value;
  if (!ParseJson(body, value) || !value.isObject() || !value.isMember("Url") || !value["Url"].isString())
  {
    throw HostException(VelkarnPluginErrorCode_BadFileFormat, "expected a JSON object with a string \"Url\"");
  }
  if (value.isMember("HttpHeaders"))
  {
    const Json::Value& headers = value["HttpHeaders"];
    bool ok = headers.isObject();
    for (const std::string& name : ok ? headers.getMemberNames() : std::vector<std::string>())
    {
      ok = ok && headers[name].isString();
    }
    if (!ok)
    {
      throw HostException(VelkarnPluginErrorCode_BadFileFormat,
                          "\"HttpHeaders\" must be an object of strings");
    }
  }
  return ToCompactJson(value);
}
}  // namespace VelkarnHost
