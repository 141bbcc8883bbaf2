// Fuzz target of a chunked request body, read the way the HTTP front reads
// one: the chunk decoder hands pieces to the body decoder under a size limit.
// The input is everything after the head, received in pieces whose sizes the
// first byte chooses.

#include "Host/Sources/HttpBodyDecoder.h"

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  namespace http = boost::beast::http;
  if (size == 0)
  {
    return 0;
  }
  const size_t pieceSize = 1 + data[0] % 64;
  const std::string head =
      "POST /instances HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string input = head + std::string(reinterpret_cast<const char*>(data + 1), size - 1);

  VelkarnHost::HttpBodyLimits limits;
  limits.maximumSize = 4096;
  VelkarnHost::HttpBodyDecoder decoder(VelkarnHost::HttpBodyDecoder::Encoding_Identity, limits);
  http::request_parser<http::buffer_body> parser;
  parser.body_limit(UINT64_MAX);
  char chunk[256];

  // Feeds the input as the network would: what the parser leaves stays
  // for the next call, with the next piece appended.
  std::string pending;
  size_t offset = 0;
  bool failed = false;
  while (!failed && !parser.is_done() && (offset < input.size() || !pending.empty()))
  {
    const size_t take = std::min(pieceSize, input.size() - offset);
    pending.append(input, offset, take);
    offset += take;
    parser.get().body().data = chunk;
    parser.get().body().size = sizeof(chunk);
    boost::beast::error_code error;
    const size_t used = parser.put(boost::asio::buffer(pending), error);
    pending.erase(0, used);
    if (error == http::error::need_more)
    {
      if (take == 0)
      {
        break;  // nothing more will come
      }
      continue;
    }
    if (error && error != http::error::need_buffer)
    {
      failed = true;
      break;
    }
    const size_t received = sizeof(chunk) - parser.get().body().size;
    if (decoder.Append(chunk, received) != VelkarnHost::HttpBodyDecoder::Result_Success)
    {
      failed = true;
    }
    if (used == 0 && take == 0 && received == 0)
    {
      break;
    }
  }
  if (!failed && parser.is_done() && decoder.Finish() == VelkarnHost::HttpBodyDecoder::Result_Success)
  {
    // A whole body is never larger than the limit, nor than its chunks.
    const std::string body = decoder.TakeBody();
    if (body.size() > limits.maximumSize || body.size() > size)
    {
      __builtin_trap();
    }
  }
  return 0;
}
