#pragma once

#include "Sdk/VelkarnPluginSdk.h"
#include "WebApplication/EmbeddedResources.h"

#include <string>

// Answers a GET of one file of an embedded folder. The path looked up is "/"
// followed by the route's first capture group ("/app/(js/.*)" and the URI
// ".../app/js/vue.min.js" look up "/js/vue.min.js"), compared byte for byte:
// nothing is normalised, so "js/../index.html" is simply not found. The MIME
// type comes from the path's extension (an unknown one gives
// "application/octet-stream" and an info line). The bytes are sent as they
// are, without any cache or compression header.
//
// Any other method is refused with a 405 naming "GET". Raises
// ErrorCode_InexistentItem (HTTP 404) for a path the folder does not hold,
// ErrorCode_BadSequenceOfCalls without a host context, ErrorCode_InternalError
// for a route without capture group, and the host's code if it fails to take
// the answer. The tables are constant: safe on any number of host threads.
void ServeEmbeddedFile(VelkarnPluginRestOutput* output, const VelkarnPluginHttpRequest* request,
                       Velkarn::EmbeddedResources::DirectoryResourceId folder);

// The REST handler of one folder, for RegisterRestCallback (one instance per
// folder: the host hands a handler no context of its own).
template <Velkarn::EmbeddedResources::DirectoryResourceId Folder>
void ServeEmbeddedFolder(VelkarnPluginRestOutput* output, const std::string& /* url */,
                         const VelkarnPluginHttpRequest* request)
{
  ServeEmbeddedFile(output, request, Folder);
}
