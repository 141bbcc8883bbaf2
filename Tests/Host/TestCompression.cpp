/*
 * Deflates the whole string in one Z_FINISH call into a buffer sized by deflateBound, then trims
 * the buffer to the bytes actually written.
 */
#include "Tests/Host/TestCompression.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace HostTesting
{
std::string Compress(const std::string& data, int windowBits)
{
  z_stream stream{};
  EXPECT_EQ(Z_OK, deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY));
  // deflateBound gives the worst-case size for these settings, so a single deflate call can reach
  // Z_STREAM_END without a second buffer.
  std::string output(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(&output[0]);
  stream.avail_out = static_cast<uInt>(output.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&stream, Z_FINISH));
  output.resize(stream.total_out);
  deflateEnd(&stream);
  return output;
}
}  // namespace HostTesting
