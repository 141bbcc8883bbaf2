#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace VelkarnHost
{
struct MultipartPart
{
  std::map<std::string, std::string> headers;  // names in lower case
  std::string_view body;                       // inside the body that was read
};

enum MultipartResult
{
  MultipartResult_Success,
  MultipartResult_Malformed,     // malformed or truncated
  MultipartResult_TooManyParts,  // more parts than allowed
};

// Reads the value of one parameter of a header such as Content-Type
// ("multipart/related; type=...; boundary=..."), quotes removed. Empty when
// absent.
std::string GetHeaderParameter(const std::string& header, const std::string& parameter);

// Splits a multipart body (RFC 2046). A part's "Content-Length", when present
// and consistent, delimits its body, so binary content that happens to hold
// the boundary text is kept whole. The parts' bodies point into "body", which
// must outlive them. Splitting stops at the first fault, or as soon as a part
// beyond "maximumParts" starts (before it is read), so what a peer sends
// never makes more than that many parts; "parts" then holds the parts read
// before. A part whose header section exceeds 16 KiB is malformed.
//
// The body is read once, from start to end. Where the reader searches a long
// stretch (a part's end, when no Content-Length gives it), it tells
// "searched" of each 4 MiB it has searched and will not read again, so that
// a body mapped from a file can give those pages back.
MultipartResult ReadMultipart(std::string_view body, const std::string& boundary, size_t maximumParts,
                              std::vector<MultipartPart>& parts,
                              const std::function<void(std::string_view searched)>& searched = nullptr);
}  // namespace VelkarnHost
