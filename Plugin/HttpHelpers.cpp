#include "Plugin/HttpHelpers.h"

#include "VelkarnFramework/Sources/VelkarnException.h"

#include <json/value.h>

void AddHttpHeaders(VelkarnPlugins::HttpClient& client, const std::map<std::string, std::string>& headers)
{
  for (const auto& header : headers)
  {
    client.AddHeader(header.first, header.second);
  }
}

bool ExecuteHttpClient(Json::Value& answer, VelkarnPlugins::HttpClient& client)
{
  try
  {
    std::map<std::string, std::string> answerHeaders;
    client.Execute(answerHeaders, answer);
    return true;
  }
  catch (const Velkarn::VelkarnException&)
  {
    // The HTTP layer has already logged what went wrong, when it was worth it;
    // the callers only need to know that no usable answer came back.
    return false;
  }
}

std::string RemoveTrailingSlashes(const std::string& text)
{
  const size_t last = text.find_last_not_of('/');
  if (last == std::string::npos)
  {
    return std::string();
  }
  return text.substr(0, last + 1);
}
