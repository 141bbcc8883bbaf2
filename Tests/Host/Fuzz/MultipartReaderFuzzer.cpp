// Fuzz target of the multipart reader, which reads STOW-RS bodies from anyone.
// The first line of the input is the boundary, the rest the body. Built with
// libFuzzer under Clang (-DZENBAR_FUZZ=ON); otherwise the replay main runs
// its kept inputs through it as a regular test.

#include "Host/Sources/MultipartReader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string boundary = input.substr(0, newline);
  const std::string body = newline == std::string::npos ? std::string() : input.substr(newline + 1);

  std::vector<VelkarnHost::MultipartPart> parts;
  if (VelkarnHost::ReadMultipart(body, boundary, 1000, parts) == VelkarnHost::MultipartResult_Success)
  {
    // Every part lies inside the body.
    for (const auto& part : parts)
    {
      if (part.body.size() > body.size())
      {
        __builtin_trap();
      }
    }
  }
  VelkarnHost::GetHeaderParameter(body.substr(0, 200), boundary);
  return 0;
}
