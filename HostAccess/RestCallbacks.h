#pragma once

#include "HostAccess/ExceptionGuard.h"
#include "Sdk/VelkarnPluginSdk.h"

#include <string>

namespace VelkarnPlugins
{
// A REST handler: answers through the host (SendAnswer, SendStatus,
// RefuseMethod) or throws. Runs on host threads, several at once.
typedef void (*RestCallback)(VelkarnPluginRestOutput* output, const std::string& url,
                             const VelkarnPluginHttpRequest* request);

// The value of the request header "name" (lower case, as the host gives
// header names), or null when the request has none.
const char* FindRequestHeader(const VelkarnPluginHttpRequest* request, const char* name);

namespace Internals
{
// The host-side handler of "Callback": every exception becomes a code as
// RunGuarded says, and nothing is logged here (details were logged when the
// exception was built).
template <RestCallback Callback>
VelkarnPluginErrorCode Protect(VelkarnPluginRestOutput* output, const char* url,
                               const VelkarnPluginHttpRequest* request)
{
  return RunGuarded([&] { Callback(output, std::string(url == nullptr ? "" : url), request); });
}

// Registers a host-side handler; throws the host's code if it refuses.
void RegisterProtectedRoute(const std::string& uri, VelkarnPluginRestCallback callback);
}  // namespace Internals

// Registers the protected "Callback" for the URI regular expression (matched
// against the whole URI), without any host-side lock. Throws
// ErrorCode_BadSequenceOfCalls without a host context, and the host's code if
// it refuses the route.
template <RestCallback Callback>
void RegisterRestCallback(const std::string& uri)
{
  Internals::RegisterProtectedRoute(uri, Internals::Protect<Callback>);
}
}  // namespace VelkarnPlugins
