#include "VelkarnFramework/Sources/ChunkedBuffer.h"

#include <gtest/gtest.h>

using namespace Velkarn;

namespace
{
const size_t kPendingSize = 16384;

// Bytes that differ from one position to the next, so that a misplaced or
// reordered copy is visible.
std::string Pattern(size_t size, char seed)
{
  std::string result(size, '\0');
  for (size_t i = 0; i < size; i++)
  {
    result[i] = static_cast<char>(seed + i * 7);
  }
  return result;
}
}  // namespace

TEST(ChunkedBuffer, EmptyBufferFlattensToEmptyString)
{
  ChunkedBuffer buffer;
  buffer.AddChunk(nullptr, 0);
  buffer.AddChunk(std::string());
  EXPECT_EQ(0u, buffer.GetNumBytes());

  std::string result = "previous content";
  buffer.Flatten(result);
  EXPECT_EQ("", result);
}

TEST(ChunkedBuffer, ThreeFormsOfAppendKeepTheOrder)
{
  ChunkedBuffer buffer;
  const std::string text = "0123456789";
  buffer.AddChunk("ab", 2);
  buffer.AddChunk(std::string("cd"));
  buffer.AddChunk(text.begin() + 2, text.begin() + 5);
  buffer.AddChunk(text.begin(), text.begin());
  EXPECT_EQ(7u, buffer.GetNumBytes());

  std::string result;
  buffer.Flatten(result);
  EXPECT_EQ("abcd234", result);
  EXPECT_EQ(0u, buffer.GetNumBytes());

  // Reusable after Flatten.
  buffer.AddChunk(std::string("next"));
  buffer.Flatten(result);
  EXPECT_EQ("next", result);
}

// The boundaries of the pending buffer: exact free room, one byte more, a
// full-size append into an empty or a non-empty pending buffer, and large
// appends. Each case gives the bytes left pending afterwards, and must
// flatten to the concatenation of its appends.
TEST(ChunkedBuffer, AppendsAroundThePendingBufferSize)
{
  const struct
  {
    std::vector<size_t> sizes;
    size_t pending;
  } cases[] = {
      {{100, kPendingSize - 100}, kPendingSize},           // exactly the free room: stays pending
      {{100, kPendingSize - 100 + 1}, kPendingSize - 99},  // one byte more: the 100 are flushed
      {{kPendingSize}, kPendingSize},                      // fills an empty pending buffer
      {{1, kPendingSize}, 0},                              // flushes the byte, then a chunk of its own
      {{kPendingSize, 1}, 1},
      {{kPendingSize + 1, 5}, 5},
      {{5, 3 * kPendingSize, 7, kPendingSize - 1, kPendingSize - 1}, kPendingSize - 1},
      {{kPendingSize - 1, 1, 1}, 1},
  };

  for (const auto& entry : cases)
  {
    ChunkedBuffer buffer;
    std::string expected;
    char seed = 'a';
    for (size_t size : entry.sizes)
    {
      const std::string data = Pattern(size, seed++);
      buffer.AddChunk(data);
      expected += data;
      EXPECT_EQ(expected.size(), buffer.GetNumBytes());
    }
    EXPECT_EQ(entry.pending, buffer.GetNumPendingBytes()) << "sizes starting with " << entry.sizes[0];

    std::string result;
    buffer.Flatten(result);
    EXPECT_EQ(expected.size(), result.size());
    EXPECT_TRUE(expected == result) << "sizes starting with " << entry.sizes[0];
    EXPECT_EQ(0u, buffer.GetNumPendingBytes());
  }
}

TEST(ChunkedBuffer, SmallerPendingBufferAndZeroSize)
{
  for (size_t pendingSize : {0u, 1u, 4u, 100u})
  {
    ChunkedBuffer buffer;
    buffer.AddChunk(std::string("head"));
    buffer.SetPendingBufferSize(pendingSize);  // the pending bytes move to the chunk list

    std::string expected = "head";
    for (size_t size : {1u, 3u, 4u, 5u, 200u, 2u})
    {
      const std::string data = Pattern(size, static_cast<char>('A' + size));
      buffer.AddChunk(data);
      expected += data;
    }
    EXPECT_EQ(expected.size(), buffer.GetNumBytes());

    std::string result;
    buffer.Flatten(result);
    EXPECT_EQ(expected, result) << "pending size " << pendingSize;
  }
}

TEST(ChunkedBuffer, ClearDiscardsChunksAndPendingBytes)
{
  ChunkedBuffer buffer;
  buffer.AddChunk(Pattern(3 * kPendingSize, 'x'));
  buffer.AddChunk(std::string("pending"));
  buffer.Clear();
  EXPECT_EQ(0u, buffer.GetNumBytes());

  buffer.AddChunk(std::string("after"));
  std::string result;
  buffer.Flatten(result);
  EXPECT_EQ("after", result);
}
