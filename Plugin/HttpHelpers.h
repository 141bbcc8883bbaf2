#pragma once

#include "HostAccess/HttpClient.h"

#include <json/value.h>

#include <map>
#include <string>

// Sets on "client" every header of "headers", in the map's order, replacing a
// value already set under exactly the same name. Names are compared byte for
// byte: "Expect" and "expect" are two headers, and both are sent.
void AddHttpHeaders(VelkarnPlugins::HttpClient& client, const std::map<std::string, std::string>& headers);

// Performs the request and parses its answer body as JSON into "answer"; the
// answer headers are discarded. Returns false when a VelkarnException of any
// code is raised (the host's HTTP service failed or reported an error, the
// answer headers were malformed, or the body is not JSON, which the HTTP
// layer has logged); "answer" is then unspecified. Also returns false, and
// logs "Cannot convert HTTP answer body to JSON", when the JSON reader throws
// on a hostile body (nesting too deep). Any other exception passes through.
bool ExecuteHttpClient(Json::Value& answer, VelkarnPlugins::HttpClient& client);

// A copy of "text" without its trailing "/" characters; slashes inside the
// text stay. A text made only of slashes gives "".
std::string RemoveTrailingSlashes(const std::string& text);
