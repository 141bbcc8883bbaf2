// The request body decoder: limits while reading, gzip and deflate undone as
// a stream, and every way a compressed body can be cut or forged.

#include "Host/Sources/HttpBodyDecoder.h"
#include "Tests/Harness/TemporaryDirectory.h"
#include "Tests/Host/TestCompression.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <random>

using namespace VelkarnHost;

namespace
{
// Seeds the generator with 42, so every call of the same size gives the same bytes. Such bytes
// barely compress, so a gzip of them is about as large as the bytes themselves.
std::string RandomBytes(size_t size)
{
  std::mt19937 generator(42);
  std::string bytes(size, '\0');
  for (char& c : bytes)
  {
    // The cast keeps only the low 8 bits of each 32-bit output.
    c = static_cast<char>(generator());
  }
  return bytes;
}

// Feeds "body" in pieces of "pieceSize" and finishes.
HttpBodyDecoder::Result Decode(HttpBodyDecoder& decoder, const std::string& body, size_t pieceSize)
{
  // The last piece may be shorter: a 10-byte body in pieces of 4 goes in as 4, 4 and 2. An empty
  // body skips the loop and goes straight to Finish.
  for (size_t i = 0; i < body.size(); i += pieceSize)
  {
    const HttpBodyDecoder::Result result =
        decoder.Append(body.data() + i, std::min(pieceSize, body.size() - i));
    // The first failing Append ends the decoding, and Finish is then never called.
    if (result != HttpBodyDecoder::Result_Success)
    {
      return result;
    }
  }
  // Reached only when every Append succeeded, so a body that is cut but valid so far gets its
  // result here.
  return decoder.Finish();
}
}  // namespace

// Pieces of 1 MiB exceed the 500,000-byte text and every body here, so that size feeds each body
// in a single Append.
TEST(HttpBodyDecoder, DecodesWholeBodiesInAnyPieces)
{
  // Text repeats (compresses well), the rest does not.
  const std::string text = std::string(300000, 'a') + RandomBytes(200000);
  struct
  {
    const char* what;
    HttpBodyDecoder::Encoding encoding;
    std::string body;
    std::string expected;
  } cases[] = {
      {"identity", HttpBodyDecoder::Encoding_Identity, text, text},
      {"gzip", HttpBodyDecoder::Encoding_Gzip, HostTesting::Gzip(text), text},
      {"two gzip members", HttpBodyDecoder::Encoding_Gzip,
       HostTesting::Gzip(text) + HostTesting::Gzip("tail"), text + "tail"},
      {"deflate (zlib format)", HttpBodyDecoder::Encoding_Deflate, HostTesting::Compress(text, 15), text},
      {"empty gzip body", HttpBodyDecoder::Encoding_Gzip, "", ""},
      {"gzip of nothing", HttpBodyDecoder::Encoding_Gzip, HostTesting::Gzip(""), ""},
  };
  for (const auto& item : cases)
  {
    for (size_t piece : {size_t(1), size_t(4096), size_t(1) << 20})
    {
      // A new decoder for each piece size, because TakeBody hands over what the previous one
      // decoded.
      HttpBodyDecoder decoder(item.encoding, HttpBodyLimits());
      ASSERT_EQ(HttpBodyDecoder::Result_Success, Decode(decoder, item.body, piece))
          << item.what << " by " << piece;
      // EXPECT_TRUE on == keeps a failure from printing two strings of 500,000 bytes.
      EXPECT_TRUE(decoder.TakeBody() == item.expected) << item.what << " by " << piece;
    }
  }
}

TEST(HttpBodyDecoder, LargeBodiesGoToAFileWithBoundedMemory)
{
  // 500 kB decoded, with a memory threshold of 64 KiB: the body moves to the
  // file after its first 64 KiB and memory never holds much more than that.
  const std::string text = std::string(300000, 'a') + RandomBytes(200000);
  HttpBodyLimits limits;
  // The 500,000-byte text is well over 65,536 bytes, so the identity and large gzip cases must
  // move to the file. The 5-byte "small" body never reaches the threshold.
  limits.memoryThreshold = 64 * 1024;
  TestHarness::TemporaryDirectory folder;
  struct
  {
    const char* what;
    HttpBodyDecoder::Encoding encoding;
    std::string body;
    std::string folder;
    bool toFile;
  } cases[] = {
      {"identity", HttpBodyDecoder::Encoding_Identity, text, folder.GetPath(), true},
      {"gzip", HttpBodyDecoder::Encoding_Gzip, HostTesting::Gzip(text), folder.GetPath(), true},
      {"small gzip", HttpBodyDecoder::Encoding_Gzip, HostTesting::Gzip("small"), folder.GetPath(), false},
      {"no folder", HttpBodyDecoder::Encoding_Gzip, HostTesting::Gzip(text), "", false},
  };
  for (const auto& item : cases)
  {
    // With an empty folder, as in "no folder", the whole decoded body stays in memory even past
    // the threshold.
    HttpBodyDecoder decoder(item.encoding, limits, item.folder);
    decoder.Reserve(text.size());
    ASSERT_EQ(HttpBodyDecoder::Result_Success, Decode(decoder, item.body, 4096)) << item.what;
    std::string inMemory = decoder.TakeBody();
    const std::unique_ptr<TemporaryFile> file = decoder.TakeFile();
    ASSERT_EQ(item.toFile, file != nullptr) << item.what;
    if (file)
    {
      EXPECT_TRUE(inMemory.empty()) << item.what;
      // The bound is 65,536 + 65,536 = 131,072 bytes, about a quarter of the 500,000-byte body.
      EXPECT_LE(inMemory.capacity(), limits.memoryThreshold + 64 * 1024) << item.what;
      EXPECT_EQ(text.size(), file->GetSize());
      EXPECT_TRUE(file->ReadAll() == text) << item.what;
    }
    else
    {
      // Without a folder the large text stays in memory; with one, only "small" stays in memory.
      EXPECT_TRUE(inMemory == (item.folder.empty() ? text : "small")) << item.what;
    }
  }
  // The files have no name: nothing is left in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(folder.GetPath()));

  // A folder where no file can be made: the body cannot be kept (507).
  HttpBodyDecoder decoder(HttpBodyDecoder::Encoding_Identity, limits, folder.Child("missing"));
  // The body passes the threshold, but no file can be made under a child folder that does not
  // exist. The decoder reports CannotStore and keeps the errno, which is ENOENT.
  EXPECT_EQ(HttpBodyDecoder::Result_CannotStore, Decode(decoder, text, 4096));
  EXPECT_EQ(ENOENT, decoder.GetStoreError());
}

TEST(HttpBodyDecoder, RefusesCutForgedAndOversizedBodies)
{
  // These random bytes barely compress, so the gzip is slightly larger than the 100,000 decoded
  // bytes.
  const std::string text = RandomBytes(100000);
  const std::string gzip = HostTesting::Gzip(text);
  std::string corrupted = gzip;
  // XOR with 0x55 flips four bits in the middle of the compressed stream.
  corrupted[gzip.size() / 2] ^= 0x55;

  HttpBodyLimits small;
  // One byte under the 100,000-byte text, so both the identity body and the inflated gzip go over
  // by exactly one byte.
  small.maximumSize = 99999;
  HttpBodyLimits bombLimits;
  // A ratio threshold of 1,048,576 with a maximum ratio of 100. The bomb below is 52,428,800 zero
  // bytes that compress far beyond that ratio.
  bombLimits.ratioThreshold = 1 << 20;
  bombLimits.maximumRatio = 100;

  struct
  {
    const char* what;
    HttpBodyDecoder::Encoding encoding;
    HttpBodyLimits limits;
    std::string body;
    HttpBodyDecoder::Result expected;
  } cases[] = {
      {"gzip cut short", HttpBodyDecoder::Encoding_Gzip, HttpBodyLimits(), gzip.substr(0, gzip.size() - 1),
       HttpBodyDecoder::Result_Malformed},
      {"gzip header only", HttpBodyDecoder::Encoding_Gzip, HttpBodyLimits(), gzip.substr(0, 10),
       HttpBodyDecoder::Result_Malformed},
      {"gzip corrupted", HttpBodyDecoder::Encoding_Gzip, HttpBodyLimits(), corrupted,
       HttpBodyDecoder::Result_Malformed},
      {"not gzip at all", HttpBodyDecoder::Encoding_Gzip, HttpBodyLimits(), text,
       HttpBodyDecoder::Result_Malformed},
      {"gzip then garbage", HttpBodyDecoder::Encoding_Gzip, HttpBodyLimits(), gzip + "garbage",
       HttpBodyDecoder::Result_Malformed},
      {"deflate then more", HttpBodyDecoder::Encoding_Deflate, HttpBodyLimits(),
       HostTesting::Compress(text, 15) + "x", HttpBodyDecoder::Result_Malformed},
      {"identity one byte too large", HttpBodyDecoder::Encoding_Identity, small, text,
       HttpBodyDecoder::Result_TooLarge},
      {"gzip inflating one byte too large", HttpBodyDecoder::Encoding_Gzip, small, gzip,
       HttpBodyDecoder::Result_TooLarge},
      {"gzip bomb", HttpBodyDecoder::Encoding_Gzip, bombLimits,
       HostTesting::Gzip(std::string(50 << 20, '\0')), HttpBodyDecoder::Result_TooLarge},
  };
  for (const auto& item : cases)
  {
    HttpBodyDecoder decoder(item.encoding, item.limits);
    EXPECT_EQ(item.expected, Decode(decoder, item.body, 8192)) << item.what;
    // A refused body never grows past the point where it was refused.
    EXPECT_LE(decoder.TakeBody().size(), item.limits.maximumSize + 1) << item.what;
  }

  // The bomb stops soon after the threshold, far from its inflated size.
  HttpBodyDecoder bomb(HttpBodyDecoder::Encoding_Gzip, bombLimits);
  EXPECT_EQ(HttpBodyDecoder::Result_TooLarge,
            Decode(bomb, HostTesting::Gzip(std::string(50 << 20, '\0')), 8192));
  // The 2,097,152-byte bound is about a twenty-fifth of the 52,428,800 bytes the bomb would
  // inflate to.
  EXPECT_LT(bomb.TakeBody().size(), size_t(2) << 20);
}

TEST(HttpBodyDecoder, ContentEncodingValues)
{
  struct
  {
    const char* value;
    bool accepted;
    HttpBodyDecoder::Encoding encoding;
  } cases[] = {
      {"", true, HttpBodyDecoder::Encoding_Identity},
      {"identity", true, HttpBodyDecoder::Encoding_Identity},
      {"gzip", true, HttpBodyDecoder::Encoding_Gzip},
      {"GZip", true, HttpBodyDecoder::Encoding_Gzip},
      {"x-gzip", true, HttpBodyDecoder::Encoding_Gzip},
      {"deflate", true, HttpBodyDecoder::Encoding_Deflate},
      {"br", false, HttpBodyDecoder::Encoding_Identity},
      {"gzip, deflate", false, HttpBodyDecoder::Encoding_Identity},
      {"gzip ", false, HttpBodyDecoder::Encoding_Identity},
      {"compress", false, HttpBodyDecoder::Encoding_Identity},
  };
  for (const auto& item : cases)
  {
    // Reset before each call, so a refused value is judged only by the return of ParseEncoding.
    HttpBodyDecoder::Encoding encoding = HttpBodyDecoder::Encoding_Identity;
    // The cases show the rules. The names are case-insensitive and "x-gzip" counts as gzip. An
    // empty value means identity. Lists, trailing spaces and other codings are refused.
    EXPECT_EQ(item.accepted, HttpBodyDecoder::ParseEncoding(item.value, encoding)) << item.value;
    if (item.accepted)
    {
      EXPECT_EQ(item.encoding, encoding) << item.value;
    }
  }
}
