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

// Whether Transfer-Encoding is absent or says exactly "chunked" (one coding,
// any case). Anything else leaves the end of the body to guesswork: a server
// and a proxy in front of it could each take different bytes for the next
// request. Several lines are one list, so a second line is a second coding;
// an empty list element is refused too, so that no reading of the list can
// differ from this one.
bool HasOnlyChunkedTransferCoding(const http::request_header<>& head)
{
  const auto range = head.equal_range(http::field::transfer_encoding);
  if (range.first == range.second)
  {
    return true;
  }
  if (head.version() < 11)
  {
    return false;  // HTTP/1.0 has no transfer codings: the framing cannot be trusted
  }
  if (std::next(range.first) != range.second)
  {
    return false;
  }
  const std::string value = ToLowerAscii(std::string(range.first->value()));
  const size_t first = value.find_first_not_of(" \t");
  const size_t last = value.find_last_not_of(" \t");
  return first != std::string::npos && value.substr(first, last + 1 - first) == "chunked";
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

  if (HasRepeatedDecisiveField(head) || !HasOnlyChunkedTransferCoding(head))
  {
    return 400;
  }
  // HTTP/1.1 requires the name the client asked for; HTTP/1.0 may omit it.
  if (head.version() >= 11 && head.find(http::field::host) == head.end())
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
