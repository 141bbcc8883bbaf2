// Fuzz target of the inflation of gzip and deflate request bodies: any input,
// received in pieces whose sizes the first byte chooses, under small size and
// ratio limits. A body is either refused or whole, never beyond the limits.

#include "Host/Sources/HttpBodyDecoder.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
  {
    return 0;
  }
  const size_t pieceSize = 1 + (data[0] >> 1) % 100;
  const auto encoding = (data[0] & 1) ? VelkarnHost::HttpBodyDecoder::Encoding_Deflate
                                      : VelkarnHost::HttpBodyDecoder::Encoding_Gzip;
  VelkarnHost::HttpBodyLimits limits;
  limits.maximumSize = 1 << 20;
  limits.maximumRatio = 50;
  limits.ratioThreshold = 64 * 1024;

  VelkarnHost::HttpBodyDecoder decoder(encoding, limits);
  VelkarnHost::HttpBodyDecoder::Result result = VelkarnHost::HttpBodyDecoder::Result_Success;
  for (size_t i = 1; i < size && result == VelkarnHost::HttpBodyDecoder::Result_Success; i += pieceSize)
  {
    result = decoder.Append(data + i, std::min(pieceSize, size - i));
  }
  if (result == VelkarnHost::HttpBodyDecoder::Result_Success)
  {
    result = decoder.Finish();
  }
  const std::string body = decoder.TakeBody();
  if (body.size() > limits.maximumSize + 1)
  {
    __builtin_trap();
  }
  if (result == VelkarnHost::HttpBodyDecoder::Result_Success && body.size() > limits.ratioThreshold &&
      body.size() / (size - 1) > limits.maximumRatio)
  {
    __builtin_trap();
  }
  return 0;
}
