// Fuzz target of the request head as the HTTP front reads it from anyone:
// the parser of the request line and fields, the conversion into the host's
// request (which must agree with the parser on the framing), and the Host
// allow-list's reading of the name.

#include "Host/Sources/HostHeaderFilter.h"
#include "Host/Sources/HttpRequestHead.h"

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  namespace http = boost::beast::http;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(64 * 1024);
  parser.eager(false);
  boost::beast::error_code error;
  parser.put(boost::asio::buffer(data, size), error);
  if (error || !parser.is_header_done())
  {
    return 0;
  }

  VelkarnHost::HttpRequestHead head;
  if (VelkarnHost::ReadRequestHead(parser.get().base(), head) == 0)
  {
    // The path is decoded from the target, so it can only be shorter.
    if (head.request.uri.size() > size)
    {
      __builtin_trap();
    }
    // An accepted Transfer-Encoding is one the parser reads as chunked: the
    // host and the parser agree on where the body ends.
    if (parser.get().count(http::field::transfer_encoding) != 0 && !parser.chunked())
    {
      __builtin_trap();
    }
    static const VelkarnHost::HostHeaderFilter filter({"pacs.example", "viewer.example:8042"});
    const bool refused = filter.IsRefused(head.request);
    const auto host = head.request.headers.find("host");
    // No name with a NUL byte is ever served.
    if (!refused && host != head.request.headers.end() && host->second.find('\0') != std::string::npos)
    {
      __builtin_trap();
    }
  }
  return 0;
}
