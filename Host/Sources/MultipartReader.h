#pragma once

#include <map>
#include <string>
#include <vector>

namespace VelkarnHost
{
struct MultipartPart
{
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// Reads the value of one parameter of a header such as Content-Type
// ("multipart/related; type=...; boundary=..."), quotes removed. Empty when
// absent.
std::string GetHeaderParameter(const std::string& header, const std::string& parameter);

// Splits a multipart body (RFC 2046). A part's "Content-Length", when present
// and consistent, delimits its body, so binary content that happens to hold
// the boundary text is kept whole. False when the body is malformed or
// truncated; "parts" then holds the parts read before the fault.
bool ReadMultipart(const std::string& body, const std::string& boundary, std::vector<MultipartPart>& parts);
}  // namespace VelkarnHost
