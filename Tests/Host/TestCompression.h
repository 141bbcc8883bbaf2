#pragma once

#include <string>

namespace HostTesting
{
// "data" deflated at level 9 in the framing that "windowBits" selects, as zlib
// reads it: 15 zlib ("deflate" encoding), 31 gzip. A zlib failure fails the
// calling test.
std::string Compress(const std::string& data, int windowBits);

// "data" as one gzip member.
inline std::string Gzip(const std::string& data)
{
  return Compress(data, 31);
}
}  // namespace HostTesting
