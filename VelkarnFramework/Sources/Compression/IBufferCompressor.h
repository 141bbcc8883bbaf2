#pragma once

#include <cstddef>
#include <string>

namespace Velkarn
{
// A reversible transformation of a byte buffer. Failures raise
// VelkarnException. One instance per thread: implementations keep settings
// but no shared state.
class IBufferCompressor
{
public:
  IBufferCompressor() = default;
  IBufferCompressor(const IBufferCompressor&) = delete;
  IBufferCompressor& operator=(const IBufferCompressor&) = delete;

  virtual ~IBufferCompressor() = default;

  // Replaces "compressed" with the compressed form of the "size" bytes at
  // "uncompressed" (which may be null when size is 0).
  virtual void Compress(std::string& compressed, const void* uncompressed, size_t size) = 0;

  // The inverse of Compress.
  virtual void Uncompress(std::string& uncompressed, const void* compressed, size_t size) = 0;
};
}  // namespace Velkarn
