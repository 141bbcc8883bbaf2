/*
 * Tests GzipCompressor through round trips at several levels, the gzip header and optional 8-byte
 * size prefix, exchanges with the external gzip command, and the error codes raised for malformed
 * input. MakeData builds repeatable input, and Compress and Uncompress wrap the pointer-and-size
 * calls so the tests work on strings. CodeOf turns a thrown VelkarnException into its ErrorCode
 * and, on request, its details text, so each failure is checked with EXPECT_EQ. TemporaryDirectory
 * gives the command-line test a scratch folder that is removed when the test ends.
 */
#include "VelkarnFramework/Sources/Compression/GzipCompressor.h"

#include "VelkarnFramework/Sources/VelkarnException.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>

using namespace Velkarn;

namespace
{
// Deterministic bytes; "compressible" repeats a short text, otherwise the
// bytes are pseudo-random and deflate cannot shrink them.
std::string MakeData(size_t size, bool compressible)
{
  std::string result(size, '\0');
  // The seed is fixed, so every run sees the same bytes.
  uint32_t state = 12345;
  for (size_t i = 0; i < size; i++)
  {
    if (compressible)
    {
      // The literal is 15 characters long, so i % 15 cycles through it; for example, i = 15 gives
      // 'D' again.
      result[i] = "DICOM instance "[i % 15];
    }
    else
    {
      // A 32-bit linear congruential step that wraps on overflow; it is not meant to be a good
      // generator.
      state = state * 1103515245u + 12345u;
      // Takes the top byte, because the low bits of this kind of step repeat with short periods.
      result[i] = static_cast<char>(state >> 24);
    }
  }
  return result;
}

std::string Compress(GzipCompressor& compressor, const std::string& data)
{
  std::string compressed;
  compressor.Compress(compressed, data.data(), data.size());
  return compressed;
}

std::string Uncompress(GzipCompressor& compressor, const std::string& compressed)
{
  std::string uncompressed;
  compressor.Uncompress(uncompressed, compressed.data(), compressed.size());
  return uncompressed;
}

// Returns ErrorCode_Success when the call throws nothing. Exceptions other than VelkarnException
// pass through to the test.
ErrorCode CodeOf(const std::function<void()>& call, std::string* details = nullptr)
{
  try
  {
    call();
  }
  catch (const VelkarnException& e)
  {
    // Details are copied only when the caller asks for them.
    if (details != nullptr)
    {
      *details = e.GetDetails();
    }
    return e.GetErrorCode();
  }
  return ErrorCode_Success;
}

void WriteFile(const boost::filesystem::path& path, const std::string& content)
{
  // Binary mode keeps the compressed bytes free of newline translation.
  std::ofstream file(path.string().c_str(), std::ios::binary);
  file.write(content.data(), content.size());
}

std::string ReadFile(const boost::filesystem::path& path)
{
  std::ifstream file(path.string().c_str(), std::ios::binary);
  // The extra parentheses stop the declaration from being parsed as a function.
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// unique_path replaces each % with a random hexadecimal digit, so tests running at the same time
// get separate folders.
class TemporaryDirectory
{
public:
  TemporaryDirectory()
      : path_(boost::filesystem::temp_directory_path() /
              boost::filesystem::unique_path("gzip-%%%%-%%%%-%%%%"))
  {
    boost::filesystem::create_directory(path_);
  }

  ~TemporaryDirectory()
  {
    boost::system::error_code ignored;
    // The error_code overload is used so that a failed removal does not throw from the destructor.
    boost::filesystem::remove_all(path_, ignored);
  }

  boost::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
  boost::filesystem::path path_;
};
}  // namespace

TEST(GzipCompressor, DefaultsAndLevelRange)
{
  GzipCompressor compressor;
  // The defaults are level 6 and no size prefix.
  EXPECT_EQ(6, compressor.GetCompressionLevel());
  EXPECT_FALSE(compressor.HasPrefixWithUncompressedSize());

  compressor.SetCompressionLevel(9);
  compressor.SetCompressionLevel(0);
  EXPECT_EQ(0, compressor.GetCompressionLevel());

  std::string details;
  // Level 10 is refused with ErrorCode_ParameterOutOfRange and a fixed details text.
  EXPECT_EQ(ErrorCode_ParameterOutOfRange, CodeOf([&]() { compressor.SetCompressionLevel(10); }, &details));
  EXPECT_EQ("Zlib compression level must be between 0 (no compression) and 9 (highest compression)", details);
  // The refused call leaves the earlier level 0 in place.
  EXPECT_EQ(0, compressor.GetCompressionLevel());
}

TEST(GzipCompressor, RoundTripAtEveryLevelWithAndWithoutPrefix)
{
  const std::vector<std::string> inputs = {
      "", "a", MakeData(1000, true), MakeData(1 << 20, true), MakeData(200000, false),
  };

  for (bool prefix : {false, true})
  {
    for (uint8_t level : {0, 1, 6, 9})
    {
      GzipCompressor compressor;
      compressor.SetPrefixWithUncompressedSize(prefix);
      compressor.SetCompressionLevel(level);

      for (const std::string& input : inputs)
      {
        const std::string compressed = Compress(compressor, input);
        // With the prefix, the gzip stream starts after 8 size bytes.
        const size_t offset = (prefix ? 8 : 0);
        // 18 bytes is the 10-byte gzip header plus the 8-byte CRC and size trailer, the least any
        // stream can take, even for empty input.
        ASSERT_GE(compressed.size(), offset + 18u);  // gzip header and trailer at least
        EXPECT_EQ("\x1f\x8b\x08", compressed.substr(offset, 3)) << "gzip magic and deflate method";
        if (prefix)
        {
          uint64_t stored = 0;
          // Reads from byte 7 down to byte 0, so byte 0 is the least significant. For example, a
          // 1000-byte input is stored as E8 03 followed by six zero bytes.
          for (int i = 7; i >= 0; i--)
          {
            stored = (stored << 8) | static_cast<uint8_t>(compressed[i]);
          }
          EXPECT_EQ(input.size(), stored);
        }

        EXPECT_TRUE(input == Uncompress(compressor, compressed))
            << "size " << input.size() << ", level " << int(level) << ", prefix " << prefix;
      }
    }
  }

  GzipCompressor compressor;
  // 1 MiB of the repeating 15-byte text must shrink below 10000 bytes at the default level.
  EXPECT_LT(Compress(compressor, MakeData(1 << 20, true)).size(), 10000u);
}

TEST(GzipCompressor, OutputIsReadByTheGzipCommandAndTheOtherWayRound)
{
  TemporaryDirectory directory;

  for (const std::string& input :
       {std::string(), std::string("hello\n"), MakeData(300000, false), MakeData(100000, true)})
  {
    GzipCompressor compressor;
    WriteFile(directory / "ours.gz", Compress(compressor, input));
    // The paths are single-quoted for the shell that std::system starts.
    const std::string command =
        "gzip -d -c '" + (directory / "ours.gz").string() + "' > '" + (directory / "ours").string() + "'";
    // A non-zero result stops the loop, because the next read would otherwise be meaningless.
    ASSERT_EQ(0, std::system(command.c_str())) << command;
    EXPECT_TRUE(input == ReadFile(directory / "ours")) << "size " << input.size();

    WriteFile(directory / "theirs", input);
    // -n leaves the name and timestamp out of the header written by the command.
    const std::string reverse =
        "gzip -c -n '" + (directory / "theirs").string() + "' > '" + (directory / "theirs.gz").string() + "'";
    ASSERT_EQ(0, std::system(reverse.c_str())) << reverse;
    // The same compressor that wrote the first file reads the command's output.
    EXPECT_TRUE(input == Uncompress(compressor, ReadFile(directory / "theirs.gz")))
        << "size " << input.size();
  }
}

TEST(GzipCompressor, UncompressErrors)
{
  GzipCompressor plain;
  const std::string valid = Compress(plain, "some DICOM bytes");

  // Too short to hold a size, with and without prefix.
  for (size_t size : {0u, 1u, 3u})
  {
    // Lengths 0, 1 and 3 are shorter than the 4-byte size field that ends a gzip stream.
    EXPECT_EQ(ErrorCode_BadFileFormat, CodeOf([&]() { Uncompress(plain, valid.substr(0, size)); }))
        << "size " << size;
  }

  GzipCompressor prefixed;
  prefixed.SetPrefixWithUncompressedSize(true);
  // An empty buffer with the prefix option reports ErrorCode_NotEnoughMemory, which differs from
  // the 1- and 7-byte cases below.
  EXPECT_EQ(ErrorCode_NotEnoughMemory, CodeOf([&]() { Uncompress(prefixed, ""); }));
  // Both lengths are shorter than the 8-byte prefix.
  for (size_t size : {1u, 7u})
  {
    std::string details;
    EXPECT_EQ(ErrorCode_CorruptedFile,
              CodeOf([&]() { Uncompress(prefixed, std::string(size, '\0')); }, &details));
    EXPECT_EQ("The compressed buffer is ill-formed", details);
  }

  // Not gzip at all, or a damaged checksum: zlib reports a data error.
  EXPECT_EQ(ErrorCode_InternalError, CodeOf([&]() { Uncompress(plain, "this is not a gzip stream"); }));
  std::string damaged = valid;
  // The trailer is a 4-byte CRC-32 followed by a 4-byte size, so size() - 8 is the first CRC byte.
  damaged[damaged.size() - 8] ^= 0x01;  // first byte of the CRC-32 of the trailer
  EXPECT_EQ(ErrorCode_InternalError, CodeOf([&]() { Uncompress(plain, damaged); }));

  // A stream cut short: the size read from its last bytes is wrong and the
  // data ends early.
  const std::string large = Compress(plain, MakeData(5000, false));
  // Drops the last 100 bytes but puts the final 4 back. The stream still ends in a size field,
  // while 96 bytes of data and CRC are gone. Only a code other than success is required.
  std::string truncated = large.substr(0, large.size() - 100) + large.substr(large.size() - 4);
  EXPECT_NE(ErrorCode_Success, CodeOf([&]() { Uncompress(plain, truncated); }));

  // Two concatenated streams: the size comes from the last trailer, only the
  // first stream is inflated, so the guess is wrong either way.
  std::string details;
  // The last trailer says 4 bytes, but only "ab" (2 bytes) is inflated, which gives
  // ErrorCode_NotImplemented.
  EXPECT_EQ(ErrorCode_NotImplemented,
            CodeOf([&]() { Uncompress(plain, Compress(plain, "ab") + Compress(plain, "cdef")); }, &details));
  EXPECT_EQ("The uncompressed size of a gzip-encoded buffer was not properly guessed", details);
  // The reverse case: the trailer says 1 byte while the first stream inflates to 6, which gives
  // ErrorCode_BadFileFormat instead.
  EXPECT_EQ(ErrorCode_BadFileFormat,
            CodeOf([&]() { Uncompress(plain, Compress(plain, "abcdef") + Compress(plain, "x")); }));

  // The prefix says more than the stream holds.
  std::string wrongPrefix = Compress(prefixed, "abc");
  // Byte 0 is the low byte of the prefix, so the stored size changes from 3 to 4 while the stream
  // still holds 3 bytes.
  wrongPrefix[0] = 4;
  EXPECT_EQ(ErrorCode_NotImplemented, CodeOf([&]() { Uncompress(prefixed, wrongPrefix); }));
}
