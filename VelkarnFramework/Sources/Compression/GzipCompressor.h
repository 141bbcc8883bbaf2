#pragma once

#include "VelkarnFramework/Sources/Compression/DeflateBaseCompressor.h"

#include <cstdint>

namespace Velkarn
{
// Complete gzip streams (deflate with gzip header and trailer, as the gzip
// command reads and writes them): compressed with libdeflate, uncompressed
// with zlib. No size prefix by default.
//
// Compress raises ErrorCode_NotEnoughMemory when the input does not fit in 32
// bits or memory runs out, and ErrorCode_InternalError on any other failure;
// the output is then empty.
//
// Uncompress sizes its output from the prefix when it is on, else from the
// gzip trailer (GuessUncompressedSize), and inflates in one pass. It raises
// ErrorCode_BadFileFormat on a truncated or inconsistent stream,
// ErrorCode_NotEnoughMemory on lack of memory, ErrorCode_NotImplemented when
// the stream holds another size than expected, and ErrorCode_InternalError on
// any other zlib failure (including corrupted deflate data).
class GzipCompressor : public DeflateBaseCompressor
{
public:
  GzipCompressor() = default;

  void Compress(std::string& compressed, const void* uncompressed, size_t size) override;

  void Uncompress(std::string& uncompressed, const void* compressed, size_t size) override;

  // The uncompressed size that a gzip stream's trailer records (its last 4
  // bytes, unsigned 32-bit little-endian, i.e. the size modulo 2^32). Raises
  // ErrorCode_BadFileFormat on a buffer of 3 bytes or fewer.
  static uint64_t GuessUncompressedSize(const void* compressed, size_t size);
};
}  // namespace Velkarn
