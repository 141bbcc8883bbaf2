/*
 * Routes each REST request first to the plug-ins, then to the DICOMweb module, then to the host's
 * own API, in Route, which signals failures by throwing. CallInternal wraps Route for calls made
 * by plug-ins: it turns exceptions and error statuses into plug-in error codes and reads a file
 * answer into bytes. HandleHttp wraps Route for the HTTP server: every failure becomes an answer
 * whose status comes from the error code and whose body is a small JSON object. bad_alloc is
 * caught before std::exception in both, so it maps to NotEnoughMemory rather than InternalError.
 */
#include "Host/Sources/RestDispatcher.h"

#include "Host/Logging/HostLog.h"
#include "Host/Sources/HostException.h"
#include "Host/Sources/JsonTools.h"

namespace VelkarnHost
{
namespace
{
// Maps an error status to an error code; unlisted statuses fall back by range, e.g. 409 gives
// BadRequest and 502 gives InternalError.
VelkarnPluginErrorCode StatusToErrorCode(uint16_t status)
{
  switch (status)
  {
    case 400:
      return VelkarnPluginErrorCode_BadRequest;
    case 401:
    case 403:
      return VelkarnPluginErrorCode_Unauthorized;
    case 404:
      return VelkarnPluginErrorCode_InexistentItem;
    case 415:
      return VelkarnPluginErrorCode_UnsupportedMediaType;
    case 507:
      return VelkarnPluginErrorCode_FullStorage;
    default:
      return status < 500 ? VelkarnPluginErrorCode_BadRequest : VelkarnPluginErrorCode_InternalError;
  }
}

void MakeErrorAnswer(const RestRequest& request, VelkarnPluginErrorCode code, const std::string& details,
                     RestAnswer& answer)
{
  // Resets the answer so that headers, body or a file set by a handler before it threw are not
  // sent with the error.
  answer = RestAnswer();
  answer.status = ErrorCodeToHttpStatus(code);
  Json::Value body(Json::objectValue);
  body["HttpStatus"] = answer.status;
  body["ErrorCode"] = static_cast<int>(code);
  body["Message"] = DescribeErrorCode(code);
  body["Method"] = MethodToString(request.method);
  body["Uri"] = request.uri;
  if (!details.empty())
  {
    // "Details" appears only when the exception carried some.
    body["Details"] = details;
  }
  answer.SetJson(ToStyledJson(body));
}
}  // namespace

RestDispatcher::RestDispatcher(HostRestApi& api, DicomWebModule* dicomWeb, PluginManager& plugins)
    : api_(api), dicomWeb_(dicomWeb), plugins_(plugins)
{
}

void RestDispatcher::Route(const RestRequest& request, bool throughPlugins, RestAnswer& answer)
{
  // Names are C strings further down (files, plug-in routes): "a%00b" would
  // be read as "a".
  if (request.uri.find('\0') != std::string::npos)
  {
    throw HostException(VelkarnPluginErrorCode_UnknownResource, "no route for a path holding a NUL byte");
  }
  if (throughPlugins)
  {
    // Plug-ins come first, so a plug-in route that matches a URI shadows DICOMweb and the host's
    // own routes for it.
    if (plugins_.HandleRoute(request, answer))
    {
      return;
    }
    if (dicomWeb_ != nullptr && dicomWeb_->Handle(request, answer))
    {
      return;
    }
  }
  if (!api_.Handle(request, answer))
  {
    throw HostException(VelkarnPluginErrorCode_UnknownResource, "no route for " + request.uri);
  }
}

VelkarnPluginErrorCode RestDispatcher::CallInternal(const RestRequest& request, bool throughPlugins,
                                                    RestAnswer& answer)
{
  try
  {
    Route(request, throughPlugins, answer);
    // A handler may answer with an error status instead of throwing; the caller then gets a code,
    // while "answer" still holds that body.
    if (answer.status >= 400)
    {
      return StatusToErrorCode(answer.status);
    }
    if (answer.file)
    {
      // Internal callers take answers as bytes.
      if (!answer.file->ReadAll(answer.body))
      {
        throw HostException(VelkarnPluginErrorCode_InexistentFile,
                            "cannot read the file answered to " + request.uri);
      }
      answer.file.reset();
    }
    return VelkarnPluginErrorCode_Success;
  }
  catch (const HostException& e)
  {
    // Missing items and unknown URIs return their code without a log line; every other
    // HostException is logged at info level.
    if (e.GetErrorCode() != VelkarnPluginErrorCode_InexistentItem &&
        e.GetErrorCode() != VelkarnPluginErrorCode_UnknownResource)
    {
      LogInfo(std::string("Internal ") + MethodToString(request.method) + " " + request.uri + ": " +
              e.Describe());
    }
    return e.GetErrorCode();
  }
  catch (const std::bad_alloc&)
  {
    return VelkarnPluginErrorCode_NotEnoughMemory;
  }
  catch (const std::exception& e)
  {
    LogError(std::string("Internal ") + MethodToString(request.method) + " " + request.uri + ": " + e.what());
    return VelkarnPluginErrorCode_InternalError;
  }
}

void RestDispatcher::HandleHttp(const RestRequest& request, RestAnswer& answer)
{
  try
  {
    Route(request, true, answer);
  }
  catch (const HostException& e)
  {
    // Codes that map to a 5xx status are logged as errors, the rest at info level.
    if (ErrorCodeToHttpStatus(e.GetErrorCode()) >= 500)
    {
      LogError(std::string(MethodToString(request.method)) + " " + request.uri + ": " + e.Describe());
    }
    else
    {
      LogInfo(std::string(MethodToString(request.method)) + " " + request.uri + ": " + e.Describe());
    }
    MakeErrorAnswer(request, e.GetErrorCode(), e.GetDetails(), answer);
  }
  catch (const std::bad_alloc&)
  {
    MakeErrorAnswer(request, VelkarnPluginErrorCode_NotEnoughMemory, "", answer);
  }
  catch (const std::exception& e)
  {
    LogError(std::string(MethodToString(request.method)) + " " + request.uri + ": " + e.what());
    MakeErrorAnswer(request, VelkarnPluginErrorCode_InternalError, "", answer);
  }
}
}  // namespace VelkarnHost
