/*
 * Routes one REST request by its HTTP method. GET and DELETE go to plain handlers; POST and PUT go
 * to a reader built by a factory. A method a route does not offer is marked by the address of a
 * null marker function, and such a request is answered with the list of allowed methods.
 * RunGuarded turns any exception thrown on the way into an error code for the host.
 */
#include "HostAccess/ChunkedRestCompatibility.h"

#include "HostAccess/ExceptionGuard.h"
#include "HostAccess/HostServices.h"
#include "HostAccess/RestAnswers.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <memory>

namespace VelkarnPlugins
{
namespace Internals
{
// The markers do nothing; only their addresses matter, compared in GetAllowedMethods and Dispatch.
void NullRestCallback(VelkarnPluginRestOutput*, const std::string&, const VelkarnPluginHttpRequest*) {}

IChunkedRequestReader* NullChunkedRestCallback(const char*, const VelkarnPluginHttpRequest*)
{
  return nullptr;
}

std::string GetAllowedMethods(RestCallback getHandler, ChunkedRestCallback postHandler,
                              RestCallback deleteHandler, ChunkedRestCallback putHandler)
{
  std::string allowed;
  auto add = [&allowed](const char* method)
  {
    if (!allowed.empty())
    {
      allowed += ",";
    }
    allowed += method;
  };

  if (getHandler != NullRestCallback)
  {
    add("GET");
  }
  if (postHandler != NullChunkedRestCallback)
  {
    add("POST");
  }
  if (deleteHandler != NullRestCallback)
  {
    add("DELETE");
  }
  if (putHandler != NullChunkedRestCallback)
  {
    add("PUT");
  }
  return allowed;
}

namespace
{
void ExecuteReader(VelkarnPluginRestOutput* output, const char* url, const VelkarnPluginHttpRequest* request,
                   ChunkedRestCallback factory)
{
  // The unique_ptr frees the reader after Execute, and also when AddChunk or Execute throws.
  std::unique_ptr<IChunkedRequestReader> reader(factory(url, request));
  if (reader.get() == nullptr)
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_PluginEngine);
  }

  // AddChunk runs only once, with the whole body, which may be empty.
  reader->AddChunk(request->body, request->bodySize);
  reader->Execute(output);
}

void Dispatch(VelkarnPluginRestOutput* output, const char* url, const VelkarnPluginHttpRequest* request,
              RestCallback getHandler, ChunkedRestCallback postHandler, RestCallback deleteHandler,
              ChunkedRestCallback putHandler)
{
  if (request == nullptr)
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_NullPointer);
  }

  // A null url is given to handlers as an empty string.
  const std::string uri(url == nullptr ? "" : url);

  // "break" leaves the switch to answer that the method is not allowed, while "return" skips that
  // answer.
  switch (request->method)
  {
    case VelkarnPluginHttpMethod_Get:
      if (getHandler == NullRestCallback)
      {
        break;
      }
      getHandler(output, uri, request);
      return;

    case VelkarnPluginHttpMethod_Post:
      if (postHandler == NullChunkedRestCallback)
      {
        break;
      }
      ExecuteReader(output, uri.c_str(), request, postHandler);
      return;

    case VelkarnPluginHttpMethod_Delete:
      if (deleteHandler == NullRestCallback)
      {
        break;
      }
      deleteHandler(output, uri, request);
      return;

    case VelkarnPluginHttpMethod_Put:
      if (putHandler == NullChunkedRestCallback)
      {
        break;
      }
      ExecuteReader(output, uri.c_str(), request, putHandler);
      return;

    // A method other than these four throws rather than getting the not-allowed answer.
    default:
      throw Velkarn::VelkarnException(Velkarn::ErrorCode_InternalError);
  }

  // For example, a POST to a route that offers only GET and PUT gets "GET,PUT".
  AnswerMethodNotAllowed(output,
                         GetAllowedMethods(getHandler, postHandler, deleteHandler, putHandler).c_str());
}
}  // namespace

VelkarnPluginErrorCode ChunkedRestCompatibility(VelkarnPluginRestOutput* output, const char* url,
                                                const VelkarnPluginHttpRequest* request,
                                                RestCallback getHandler, ChunkedRestCallback postHandler,
                                                RestCallback deleteHandler, ChunkedRestCallback putHandler)
{
  return RunGuarded([&]
                    { Dispatch(output, url, request, getHandler, postHandler, deleteHandler, putHandler); });
}
}  // namespace Internals
}  // namespace VelkarnPlugins
