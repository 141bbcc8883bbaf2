#include "Host/Sources/HttpRequestHead.h"

#include "Host/Sources/UriTools.h"

#include <boost/beast/http/field.hpp>

namespace VelkarnHost
{
namespace http = boost::beast::http;

namespace
{
bool ToMethod(http::verb verb, VelkarnPluginHttpMethod& method, bool& isHead)
{
  isHead = false;
  switch (verb)
  {
    case http::verb::head:
      isHead = true;
      method = VelkarnPluginHttpMethod_Get;
      return true;
    case http::verb::get:
      method = VelkarnPluginHttpMethod_Get;
      return true;
    case http::verb::post:
      method = VelkarnPluginHttpMethod_Post;
      return true;
    case http::verb::put:
      method = VelkarnPluginHttpMethod_Put;
      return true;
    case http::verb::delete_:
      method = VelkarnPluginHttpMethod_Delete;
      return true;
    default:
      return false;
  }
}

// Fields that decide who is asking and from where: a second copy could make
// two readers of the request disagree.
bool HasRepeatedDecisiveField(const http::request_header<>& head)
{
  for (http::field field : {http::field::host, http::field::origin, http::field::authorization,
                            http::field::content_type, http::field::content_encoding, http::field::expect})
  {
    const auto range = head.equal_range(field);
    if (range.first != range.second && std::next(range.first) != range.second)
    {
      return true;
    }
  }
  return false;
}
}  // namespace

uint16_t ReadRequestHead(const http::request_header<>& head, HttpRequestHead& result)
{
  result = HttpRequestHead();
  if (!ToMethod(head.method(), result.request.method, result.isHead))
  {
    return 405;
  }

  const std::string target(head.target());
  if (target.empty() || target[0] != '/')
  {
    return 400;
  }
  SplitUri(target, result.request.uri, result.request.getArguments);

  if (HasRepeatedDecisiveField(head))
  {
    return 400;
  }
  for (const auto& field : head)
  {
    const std::string name = ToLowerAscii(std::string(field.name_string()));
    // The body is handed over decoded, so its coding is not passed on; the
    // connection fields belong to this hop.
    if (name != "content-encoding" && name != "connection" && name != "transfer-encoding")
    {
      result.request.headers[name] = std::string(field.value());
    }
  }

  if (!HttpBodyDecoder::ParseEncoding(std::string(head[http::field::content_encoding]), result.encoding))
  {
    return 415;
  }

  const auto expect = head.find(http::field::expect);
  if (expect != head.end())
  {
    if (ToLowerAscii(std::string(expect->value())) != "100-continue")
    {
      return 417;
    }
    result.expectsContinue = true;
  }
  return 0;
}
}  // namespace VelkarnHost
