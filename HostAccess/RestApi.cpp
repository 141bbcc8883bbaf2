/*
 * Wraps MemoryBuffer's REST members into one-shot calls. Each creates a local buffer, lets it
 * perform the host call and map the host's code, then copies the answer into the caller's result
 * as text or as parsed JSON. The buffer's destructor frees the host's block on every return,
 * exceptions included.
 */
#include "HostAccess/RestApi.h"

#include "HostAccess/MemoryBuffer.h"

namespace VelkarnPlugins
{
namespace
{
// An empty answer leaves "result" as it was.
void ParseAnswer(Json::Value& result, const MemoryBuffer& answer)
{
  // Skipping an empty answer avoids ToJson's ErrorCode_InternalError, so a call that returns no
  // body still succeeds.
  if (!answer.IsEmpty())
  {
    answer.ToJson(result);
  }
}
}  // namespace

bool RestApiGetString(std::string& result, const std::string& uri, bool throughPlugins)
{
  MemoryBuffer answer;
  if (!answer.RestApiGet(uri, throughPlugins))
  {
    // A "not found" answer returns here before "result" is touched.
    return false;
  }
  // ToString clears "result" for an empty answer, unlike the text POST below.
  answer.ToString(result);
  return true;
}

bool RestApiGetString(std::string& result, const std::string& uri,
                      const std::map<std::string, std::string>& headers, bool throughPlugins)
{
  MemoryBuffer answer;
  if (!answer.RestApiGet(uri, headers, throughPlugins))
  {
    return false;
  }
  answer.ToString(result);
  return true;
}

bool RestApiGet(Json::Value& result, const std::string& uri, bool throughPlugins)
{
  MemoryBuffer answer;
  if (!answer.RestApiGet(uri, throughPlugins))
  {
    return false;
  }
  ParseAnswer(result, answer);
  return true;
}

bool RestApiPost(std::string& result, const std::string& uri, const void* body, size_t size,
                 bool throughPlugins)
{
  MemoryBuffer answer;
  if (!answer.RestApiPost(uri, body, size, throughPlugins))
  {
    return false;
  }
  // Only a non-empty answer overwrites "result", so an empty answer leaves the caller's text
  // unchanged.
  if (!answer.IsEmpty())
  {
    answer.ToString(result);
  }
  return true;
}

bool RestApiPost(Json::Value& result, const std::string& uri, const void* body, size_t size,
                 bool throughPlugins)
{
  MemoryBuffer answer;
  if (!answer.RestApiPost(uri, body, size, throughPlugins))
  {
    return false;
  }
  ParseAnswer(result, answer);
  return true;
}

bool RestApiPost(Json::Value& result, const std::string& uri, const Json::Value& body, bool throughPlugins)
{
  MemoryBuffer answer;
  if (!answer.RestApiPost(uri, body, throughPlugins))
  {
    return false;
  }
  ParseAnswer(result, answer);
  return true;
}

bool RestApiPost(Json::Value& result, const std::string& uri, const std::string& body, bool throughPlugins)
{
  // Forwards the string's bytes and length to the raw-pointer overload, so the body is sent
  // unencoded.
  return RestApiPost(result, uri, body.data(), body.size(), throughPlugins);
}

bool RestApiPut(Json::Value& result, const std::string& uri, const void* body, size_t size,
                bool throughPlugins)
{
  MemoryBuffer answer;
  if (!answer.RestApiPut(uri, body, size, throughPlugins))
  {
    return false;
  }
  ParseAnswer(result, answer);
  return true;
}

bool RestApiPut(Json::Value& result, const std::string& uri, const Json::Value& body, bool throughPlugins)
{
  MemoryBuffer answer;
  if (!answer.RestApiPut(uri, body, throughPlugins))
  {
    return false;
  }
  ParseAnswer(result, answer);
  return true;
}

bool RestApiPut(Json::Value& result, const std::string& uri, const std::string& body, bool throughPlugins)
{
  return RestApiPut(result, uri, body.data(), body.size(), throughPlugins);
}

bool RestApiDelete(const std::string& uri, bool throughPlugins)
{
  MemoryBuffer answer;
  // Any answer body is discarded with the buffer; only success or "not found" is reported.
  return answer.RestApiDelete(uri, throughPlugins);
}
}  // namespace VelkarnPlugins
