#pragma once

#include <json/value.h>

#include <cstddef>
#include <map>
#include <string>

namespace VelkarnPlugins
{
// Calls of the host's internal REST API, each through a local MemoryBuffer
// released on return. "throughPlugins" false reaches only the host's own
// routes; true also the routes of the host's other plug-ins.
//
// All return true on success and false when the host answers "not found"
// (ErrorCode_InexistentItem or ErrorCode_UnknownResource), leaving "result"
// untouched. Any other host code throws a VelkarnException with that code.
// Without a host context they throw ErrorCode_BadSequenceOfCalls. A JSON
// result whose answer does not parse throws ErrorCode_BadFileFormat (after the
// log line "Cannot convert some memory buffer to JSON"); an empty answer
// leaves a JSON result as it was.

// "result" becomes the answer (the empty text for an empty answer).
bool RestApiGetString(std::string& result, const std::string& uri, bool throughPlugins);
bool RestApiGetString(std::string& result, const std::string& uri,
                      const std::map<std::string, std::string>& headers, bool throughPlugins);

bool RestApiGet(Json::Value& result, const std::string& uri, bool throughPlugins);

// Text result: a non-empty answer is copied, an empty one leaves it as it was.
bool RestApiPost(std::string& result, const std::string& uri, const void* body, size_t size,
                 bool throughPlugins);

bool RestApiPost(Json::Value& result, const std::string& uri, const void* body, size_t size,
                 bool throughPlugins);
// The body is the compact one-line JSON text of "body".
bool RestApiPost(Json::Value& result, const std::string& uri, const Json::Value& body, bool throughPlugins);
// The body is "body" byte for byte.
bool RestApiPost(Json::Value& result, const std::string& uri, const std::string& body, bool throughPlugins);

bool RestApiPut(Json::Value& result, const std::string& uri, const void* body, size_t size,
                bool throughPlugins);
bool RestApiPut(Json::Value& result, const std::string& uri, const Json::Value& body, bool throughPlugins);
bool RestApiPut(Json::Value& result, const std::string& uri, const std::string& body, bool throughPlugins);

bool RestApiDelete(const std::string& uri, bool throughPlugins);
}  // namespace VelkarnPlugins
