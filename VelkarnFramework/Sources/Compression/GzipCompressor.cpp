#include "VelkarnFramework/Sources/Compression/GzipCompressor.h"

#include "VelkarnFramework/Sources/VelkarnException.h"

#include <zlib.h>

#include <limits>
#include <new>

namespace Velkarn
{
namespace
{
// 15 bits of window (32 KiB), plus 16: zlib writes and reads the gzip header
// and trailer around the deflate data.
const int kGzipWindowBits = 31;
const int kMemoryLevel = 8;
const size_t kPrefixSize = sizeof(uint64_t);

bool FitsIn32Bits(uint64_t value)
{
  return value <= std::numeric_limits<uInt>::max();
}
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

void GzipCompressor::Compress(std::string& compressed, const void* uncompressed, size_t size)
{
  const size_t prefixSize = (HasPrefixWithUncompressedSize() ? kPrefixSize : 0);

  if (!FitsIn32Bits(size))
  {
    throw VelkarnException(ErrorCode_NotEnoughMemory);
  }

  const uint64_t room = static_cast<uint64_t>(compressBound(static_cast<uLong>(size))) + 1024;
  if (!FitsIn32Bits(room))
  {
    throw VelkarnException(ErrorCode_NotEnoughMemory);
  }

  compressed.resize(prefixSize + static_cast<size_t>(room));

  z_stream stream = {};
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<void*>(uncompressed));
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = reinterpret_cast<Bytef*>(&compressed[prefixSize]);
  stream.avail_out = static_cast<uInt>(room);

  if (deflateInit2(&stream, GetCompressionLevel(), Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK)
  {
    compressed.clear();
    throw VelkarnException(ErrorCode_InternalError);
  }

  const int result = deflate(&stream, Z_FINISH);
  if (result != Z_STREAM_END)
  {
    deflateEnd(&stream);
    compressed.clear();
    throw VelkarnException(result == Z_MEM_ERROR ? ErrorCode_NotEnoughMemory : ErrorCode_InternalError);
  }

  const size_t compressedSize = stream.total_out;

  if (deflateEnd(&stream) != Z_OK)
  {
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
