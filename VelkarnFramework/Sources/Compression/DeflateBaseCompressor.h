#pragma once

#include "VelkarnFramework/Sources/Compression/IBufferCompressor.h"

#include <cstdint>

namespace Velkarn
{
// Settings shared by the deflate-based compressors: the zlib compression
// level (6 by default) and whether compressed buffers start with the
// uncompressed size as an unsigned 64-bit little-endian prefix (off by
// default).
class DeflateBaseCompressor : public IBufferCompressor
{
public:
  DeflateBaseCompressor() = default;

  // 0 (no compression) to 9 (highest); a larger value raises
  // ErrorCode_ParameterOutOfRange (detail logged) and keeps the old level.
  void SetCompressionLevel(uint8_t level);
  uint8_t GetCompressionLevel() const { return compressionLevel_; }

  void SetPrefixWithUncompressedSize(bool prefix) { prefixWithUncompressedSize_ = prefix; }
  bool HasPrefixWithUncompressedSize() const { return prefixWithUncompressedSize_; }

protected:
  // The uncompressed size stored in the 8-byte prefix of a compressed buffer.
  // Raises ErrorCode_NotEnoughMemory on an empty buffer, and
  // ErrorCode_CorruptedFile ("The compressed buffer is ill-formed") on a
  // buffer shorter than the prefix.
  static uint64_t ReadUncompressedSizePrefix(const void* compressed, size_t size);

private:
  uint8_t compressionLevel_ = 6;
  bool prefixWithUncompressedSize_ = false;
};
}  // namespace Velkarn
