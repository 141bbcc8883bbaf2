/*
 * Validates the zlib compression level shared by the deflate-based compressors, and decodes the
 * 8-byte uncompressed-size prefix that they may place before compressed data.
 */
#include "VelkarnFramework/Sources/Compression/DeflateBaseCompressor.h"

#include "VelkarnFramework/Sources/VelkarnException.h"

namespace Velkarn
{
void DeflateBaseCompressor::SetCompressionLevel(uint8_t level)
{
  if (level > 9)
  {
    throw VelkarnException(
        ErrorCode_ParameterOutOfRange,
        "Zlib compression level must be between 0 (no compression) and 9 (highest compression)", true);
  }

  compressionLevel_ = level;
}

uint64_t DeflateBaseCompressor::ReadUncompressedSizePrefix(const void* compressed, size_t size)
{
  if (size == 0)
  {
    throw VelkarnException(ErrorCode_NotEnoughMemory);
  }

  if (size < sizeof(uint64_t))
  {
    throw VelkarnException(ErrorCode_CorruptedFile, "The compressed buffer is ill-formed", true);
  }

  // Little-endian whatever the byte order of this machine.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(compressed);
  uint64_t value = 0;
  // Byte i fills bits 8*i to 8*i+7, so the bytes 01 02 00 00 00 00 00 00 give 0x0201, that is 513.
  for (size_t i = 0; i < sizeof(uint64_t); i++)
  {
    value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  }

  return value;
}
}  // namespace Velkarn
