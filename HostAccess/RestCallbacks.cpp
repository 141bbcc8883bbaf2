#include "HostAccess/RestCallbacks.h"

#include "HostAccess/HostServices.h"

namespace VelkarnPlugins
{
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
