#include "VelkarnFramework/Sources/Compression/GzipCompressor.h"

#include "VelkarnFramework/Sources/VelkarnException.h"

#include <libdeflate.h>
#include <zlib.h>

#include <limits>
#include <memory>
#include <new>

namespace Velkarn
{
namespace
{
// 15 bits of window (32 KiB), plus 16: zlib reads the gzip header and trailer
// around the deflate data, as libdeflate writes them.
const int kGzipWindowBits = 31;
const size_t kPrefixSize = sizeof(uint64_t);

bool FitsIn32Bits(uint64_t value)
{
  return value <= std::numeric_limits<uInt>::max();
}

struct DeflateCompressorDeleter
{
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};
}  // namespace

uint64_t GzipCompressor::GuessUncompressedSize(const void* compressed, size_t size)
{
  if (size <= 3)
  {
    throw VelkarnException(ErrorCode_BadFileFormat);
  }

  // The trailer ends with the uncompressed size modulo 2^32, little-endian.
  const uint8_t* last = reinterpret_cast<const uint8_t*>(compressed) + size - 4;
  return (static_cast<uint64_t>(last[0]) | (static_cast<uint64_t>(last[1]) << 8) |
          (static_cast<uint64_t>(last[2]) << 16) | (static_cast<uint64_t>(last[3]) << 24));
}

// Compression is libdeflate's: on DICOM files it is several times faster than
// zlib at the same level, for the same ratio, and it writes the same gzip
// framing, so any gzip decoder reads its output. It works on whole buffers,
// which is what this class compresses.
void GzipCompressor::Compress(std::string& compressed, const void* uncompressed, size_t size)
{
  const size_t prefixSize = (HasPrefixWithUncompressedSize() ? kPrefixSize : 0);

  // The gzip trailer records the size modulo 2^32, which GuessUncompressedSize
  // could not give back: larger inputs are refused.
  if (!FitsIn32Bits(size))
  {
    throw VelkarnException(ErrorCode_NotEnoughMemory);
  }

  const std::unique_ptr<libdeflate_compressor, DeflateCompressorDeleter> compressor(
      libdeflate_alloc_compressor(static_cast<int>(GetCompressionLevel())));
  if (!compressor)
  {
    compressed.clear();
    throw VelkarnException(ErrorCode_NotEnoughMemory);
  }

  const size_t room = libdeflate_gzip_compress_bound(compressor.get(), size);
  try
  {
    compressed.resize(prefixSize + room);
  }
  catch (const std::bad_alloc&)
  {
    compressed.clear();
    throw VelkarnException(ErrorCode_NotEnoughMemory);
  }

  const size_t compressedSize =
      libdeflate_gzip_compress(compressor.get(), uncompressed, size, &compressed[prefixSize], room);
  if (compressedSize == 0)
  {
    // The bound is a worst case: not fitting in it is a fault of the library.
    compressed.clear();
    throw VelkarnException(ErrorCode_InternalError);
  }

  if (prefixSize != 0)
  {
    uint64_t value = size;
    for (size_t i = 0; i < kPrefixSize; i++)
    {
      compressed[i] = static_cast<char>(value & 0xff);
      value >>= 8;
    }
  }

  compressed.resize(prefixSize + compressedSize);
}

void GzipCompressor::Uncompress(std::string& uncompressed, const void* compressed, size_t size)
{
  uint64_t expectedSize;
  const uint8_t* input = reinterpret_cast<const uint8_t*>(compressed);

  if (HasPrefixWithUncompressedSize())
  {
    expectedSize = ReadUncompressedSizePrefix(compressed, size);
    input += kPrefixSize;
    size -= kPrefixSize;
  }
  else
  {
    expectedSize = GuessUncompressedSize(compressed, size);
  }

  if (!FitsIn32Bits(size) || !FitsIn32Bits(expectedSize))
  {
    throw VelkarnException(ErrorCode_NotEnoughMemory);
  }

  try
  {
    uncompressed.resize(static_cast<size_t>(expectedSize));
  }
  catch (const std::bad_alloc&)
  {
    throw VelkarnException(ErrorCode_NotEnoughMemory);
  }

  // zlib refuses a null output pointer even when no byte is expected, as for
  // the gzip stream of an empty buffer.
  Bytef placeholder;

  z_stream stream = {};
  stream.next_in = const_cast<Bytef*>(input);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = (expectedSize == 0 ? &placeholder : reinterpret_cast<Bytef*>(&uncompressed[0]));
  stream.avail_out = static_cast<uInt>(expectedSize);

  if (inflateInit2(&stream, kGzipWindowBits) != Z_OK)
  {
    uncompressed.clear();
    throw VelkarnException(ErrorCode_InternalError);
  }

  const int result = inflate(&stream, Z_FINISH);
  const size_t producedSize = stream.total_out;

  if (result != Z_STREAM_END)
  {
    inflateEnd(&stream);
    uncompressed.clear();

    switch (result)
    {
      case Z_BUF_ERROR:
      case Z_NEED_DICT:
        throw VelkarnException(ErrorCode_BadFileFormat);

      case Z_MEM_ERROR:
        throw VelkarnException(ErrorCode_NotEnoughMemory);

      default:
        throw VelkarnException(ErrorCode_InternalError);
    }
  }

  if (inflateEnd(&stream) != Z_OK)
  {
    uncompressed.clear();
    throw VelkarnException(ErrorCode_InternalError);
  }

  if (producedSize != expectedSize)
  {
    uncompressed.clear();
    throw VelkarnException(ErrorCode_NotImplemented,
                           "The uncompressed size of a gzip-encoded buffer was not properly guessed", true);
  }
}
}  // namespace Velkarn
