#include "HostAccess/RestCallbacks.h"

#include "HostAccess/HostServices.h"

#include <cstring>

namespace VelkarnPlugins
{
const char* FindRequestHeader(const VelkarnPluginHttpRequest* request, const char* name)
{
  for (uint32_t i = 0; i < request->headersCount; i++)
  {
    if (request->headersKeys[i] != nullptr && std::strcmp(request->headersKeys[i], name) == 0)
    {
      return request->headersValues[i];
    }
  }
  return nullptr;
}

namespace Internals
{
void RegisterProtectedRoute(const std::string& uri, VelkarnPluginRestCallback callback)
{
  Velkarn::ErrorCode code = RegisterRoute(uri, callback);
  if (code != Velkarn::ErrorCode_Success)
  {
    // A route the host did not take would answer 404 for ever: say so now.
    throw Velkarn::VelkarnException(code, "Cannot register the REST route " + uri, true);
  }
}
}  // namespace Internals
}  // namespace VelkarnPlugins
