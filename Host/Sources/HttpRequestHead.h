#pragma once

#include "Host/Sources/HttpBodyDecoder.h"
#include "Host/Sources/RestTypes.h"

#include <boost/beast/http/message.hpp>

namespace VelkarnHost
{
// What the server knows of a request once its head is read: the request as
// the host sees it (without its body yet) and how to read the body.
struct HttpRequestHead
{
  RestRequest request;
  bool isHead = false;  // HEAD: answered as GET, without the body
  HttpBodyDecoder::Encoding encoding = HttpBodyDecoder::Encoding_Identity;
  bool expectsContinue = false;  // "Expect: 100-continue"
};

// Turns a parsed request head into an HttpRequestHead. Returns 0 on success,
// else the HTTP status of the refusal: 405 for a method the host does not
// serve, 400 for a target that is not a path or a repeated Host, Origin,
// Authorization or Content-Type, for a Transfer-Encoding other than exactly
// "chunked" (every line of it counted, and any in HTTP/1.0) and for an
// HTTP/1.1 request without Host, 415 for a Content-Encoding the host cannot
// undo, 417 for an Expect other than 100-continue. Pure function.
uint16_t ReadRequestHead(const boost::beast::http::request_header<>& head, HttpRequestHead& result);
}  // namespace VelkarnHost
