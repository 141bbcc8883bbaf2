#include "Host/Sources/JsonTools.h"

#include "Host/Sources/HostException.h"

#include <memory>

namespace VelkarnHost
{
std::string ToStyledJson(const Json::Value& value)
{
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  return Json::writeString(builder, value) + "\n";
}

std::string ToCompactJson(const Json::Value& value)
{
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

bool ParseJson(const std::string& text, Json::Value& value)
{
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["failIfExtra"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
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
