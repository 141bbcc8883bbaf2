#pragma once

#include "HostAccess/HttpClient.h"

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <string>

class RequestAuthentication;

// Why a request to a destination failed, in one sentence that an
// administrator can act on: the HTTP status and what it usually means
// ("The destination refused the credentials (HTTP 401)."), or what went wrong
// before any answer ("The destination's name does not resolve."). Built only
// from the status and the failure kind, so it never holds a credential, a
// header or the URL. A 2xx status means an answer of the wrong shape. Pure.
std::string DescribeRequestFailure(uint16_t httpStatus, VelkarnPluginHttpFailure transportFailure);

// Why a connection test failed.
struct ConnectionTestFailure
{
  std::string details;       // DescribeRequestFailure; empty after a success
  bool unreachable = false;  // no answer at all, or a server error (5xx)
};

// The connection test of a transfer client: performs "client" (a GET) and
// parses its answer as JSON. True when it succeeds and "isExpected" accepts
// the answer, or, with "noContentIsSuccess", when it answers 204; otherwise
// false with the reason in "failure" (the token endpoint's, when no token
// could be obtained). "authentication" (may be null) authenticates the
// request (RequestAuthentication::Execute), "isCancelled" cancels it. Never
// raises because of the remote side.
bool ExecuteConnectionTest(VelkarnPlugins::HttpClient& client,
                           const std::function<bool(const Json::Value&)>& isExpected,
                           ConnectionTestFailure& failure, bool noContentIsSuccess = false,
                           RequestAuthentication* authentication = nullptr,
                           const std::function<bool()>& isCancelled = std::function<bool()>());
