#pragma once

#include "Host/Sources/DicomWebModule.h"
#include "Host/Sources/HostRestApi.h"
#include "Host/Sources/PluginManager.h"
#include "Host/Sources/RestTypes.h"

namespace VelkarnHost
{
// Routes a request to the plug-ins' routes, then the DICOMweb module, then the
// host's own routes. Thread-safe.
class RestDispatcher
{
public:
  // "dicomWeb" may be null (module off). The three must outlive the dispatcher.
  RestDispatcher(HostRestApi& api, DicomWebModule* dicomWeb, PluginManager& plugins);

  // An internal call. With "throughPlugins" false only the host's own routes
  // are reached. Returns 0 and fills "answer", or an error code: 17 for an
  // unknown URI, 7 for an unknown resource, the handler's code otherwise. An
  // answer with an error status (from a plug-in) is turned into a code too.
  VelkarnPluginErrorCode CallInternal(const RestRequest& request, bool throughPlugins, RestAnswer& answer);

  // A request from the HTTP server: every route is reached, and an error
  // becomes its HTTP status with a small JSON body.
  void HandleHttp(const RestRequest& request, RestAnswer& answer);

private:
  // Throws HostException; UnknownResource when no route matches.
  void Route(const RestRequest& request, bool throughPlugins, RestAnswer& answer);

  HostRestApi& api_;
  DicomWebModule* dicomWeb_;
  PluginManager& plugins_;
};
}  // namespace VelkarnHost
