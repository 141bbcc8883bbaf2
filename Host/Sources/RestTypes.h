#pragma once

#include "Host/Sources/OpenedFile.h"
#include "Sdk/VelkarnPluginSdk.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace VelkarnHost
{
class TemporaryFile;

// One REST request, from the HTTP server or from a plug-in's internal call.
struct RestRequest
{
  VelkarnPluginHttpMethod method = VelkarnPluginHttpMethod_Get;
  std::string uri;                                                // path only, percent-decoded
  std::vector<std::pair<std::string, std::string>> getArguments;  // decoded, in order
  std::map<std::string, std::string> headers;                     // names in lower case
  std::string body;
  // A large body from the HTTP server, when the route takes one in a file
  // (see HttpServerSettings::acceptsBodyFile): it is then here, whole, and
  // "body" is empty.
  std::shared_ptr<const TemporaryFile> bodyFile;
  // A plug-in's call through the host services, which may reach what the
  // host keeps from HTTP clients (global properties, peers' header values).
  // The HTTP server never sets it.
  bool internal = false;
  std::string clientAddress;  // the HTTP client's IP address; empty for internal calls
};

// One answer. Handlers that fail throw HostException instead.
struct RestAnswer
{
  uint16_t status = 200;
  std::string contentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers, e.g. Location
  // When set, the body is this file instead of "body" (which stays empty):
  // the HTTP server writes it in pieces, internal callers get it read whole.
  std::shared_ptr<const OpenedFile> file;

  void SetJson(const std::string& text)
  {
    contentType = "application/json";
    body = text;
  }
};

const char* MethodToString(VelkarnPluginHttpMethod method);

// The value of a query argument, or "defaultValue" when absent.
std::string GetArgument(const RestRequest& request, const std::string& name, const std::string& defaultValue);
}  // namespace VelkarnHost
