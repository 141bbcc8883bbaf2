/*
 * Text helpers for RestRequest: method names for logs and error bodies, and lookup of query
 * arguments.
 */
#include "Host/Sources/RestTypes.h"

namespace VelkarnHost
{
const char* MethodToString(VelkarnPluginHttpMethod method)
{
  switch (method)
  {
    case VelkarnPluginHttpMethod_Get:
      return "GET";
    case VelkarnPluginHttpMethod_Post:
      return "POST";
    case VelkarnPluginHttpMethod_Put:
      return "PUT";
    case VelkarnPluginHttpMethod_Delete:
      return "DELETE";
    default:
      // Any value outside the four methods prints as "?".
      return "?";
  }
}

// Linear scan with an exact, case-sensitive comparison; for a repeated argument the first value
// wins.
std::string GetArgument(const RestRequest& request, const std::string& name, const std::string& defaultValue)
{
  for (const auto& argument : request.getArguments)
  {
    if (argument.first == name)
    {
      return argument.second;
    }
  }
  return defaultValue;
}
}  // namespace VelkarnHost
