#pragma once

#include "HostAccess/RestCallbacks.h"
#include "Sdk/VelkarnPluginSdk.h"

#include <cstddef>
#include <string>

namespace VelkarnPlugins
{
// Reads the body of one request, then answers it. Created per request by a
// reader factory and destroyed once the answer is written (also on failure).
class IChunkedRequestReader
{
public:
  virtual ~IChunkedRequestReader() {}

  virtual void AddChunk(const void* data, size_t size) = 0;

  virtual void Execute(VelkarnPluginRestOutput* output) = 0;
};

// A reader factory: a new reader owned by the caller, or null when none.
typedef IChunkedRequestReader* (*ChunkedRestCallback)(const char* url,
                                                      const VelkarnPluginHttpRequest* request);

namespace Internals
{
// Markers for a method that a route does not offer.
void NullRestCallback(VelkarnPluginRestOutput* output, const std::string& url,
                      const VelkarnPluginHttpRequest* request);
IChunkedRequestReader* NullChunkedRestCallback(const char* url, const VelkarnPluginHttpRequest* request);

// The methods offered (handler or factory not the null marker), in the order
// GET, POST, DELETE, PUT, joined by "," (e.g. "GET,PUT").
std::string GetAllowedMethods(RestCallback getHandler, ChunkedRestCallback postHandler,
                              RestCallback deleteHandler, ChunkedRestCallback putHandler);

// Dispatches by method: GET and DELETE to their handler, POST and PUT to a
// reader from their factory (given the whole body as one chunk, then asked
// to answer). A method not offered gets RefuseMethod with the allowed
// methods; a factory without reader gives ErrorCode_PluginEngine; an unknown
// method ErrorCode_InternalError. Exceptions become codes as in Protect.
VelkarnPluginErrorCode ChunkedRestCompatibility(VelkarnPluginRestOutput* output, const char* url,
                                                const VelkarnPluginHttpRequest* request,
                                                RestCallback getHandler, ChunkedRestCallback postHandler,
                                                RestCallback deleteHandler, ChunkedRestCallback putHandler);

// The same dispatcher as a host-side handler, for RegisterRoute.
template <RestCallback GetHandler, ChunkedRestCallback PostHandler, RestCallback DeleteHandler,
          ChunkedRestCallback PutHandler>
VelkarnPluginErrorCode ChunkedRestCompatibility(VelkarnPluginRestOutput* output, const char* url,
                                                const VelkarnPluginHttpRequest* request)
{
  return ChunkedRestCompatibility(output, url, request, GetHandler, PostHandler, DeleteHandler, PutHandler);
}
}  // namespace Internals

// Registers the dispatcher for the URI regular expression; throws as
// RegisterRestCallback.
template <RestCallback GetHandler, ChunkedRestCallback PostHandler, RestCallback DeleteHandler,
          ChunkedRestCallback PutHandler>
void RegisterChunkedRestCallback(const std::string& uri)
{
  Internals::RegisterProtectedRoute(
      uri, Internals::ChunkedRestCompatibility<GetHandler, PostHandler, DeleteHandler, PutHandler>);
}
}  // namespace VelkarnPlugins
