/*
 * Tests the Toolbox string helpers: ASCII lower-casing, base64 encoding and decoding, and UUID
 * generation. The base64 tests fix the accepted grammar: the standard alphabet, padding that is
 * optional but exact when present, and a target left as it was on refusal. The round-trip test
 * ties EncodeBase64 and DecodeBase64 together over every length up to 259.
 */
#include "VelkarnFramework/Sources/Toolbox.h"

#include <boost/regex.hpp>

#include <gtest/gtest.h>

#include <set>

using namespace Velkarn;

TEST(Toolbox, ToLowerCaseChangesOnlyAsciiCapitals)
{
  std::string text = "AbC-XYZ_09@[`{\xC3\x89";  // "@[`{" border A-Z and a-z; then a UTF-8 capital E acute
  // Only A to Z change; the neighbours of both letter ranges and every byte of a multi-byte
  // character pass through unchanged.
  Toolbox::ToLowerCase(text);
  EXPECT_EQ("abc-xyz_09@[`{\xC3\x89", text);
}

TEST(Toolbox, EncodeBase64)
{
  const struct
  {
    std::string data;
    const char* base64;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\0\0", 3), "AAAA"},
      {"\xFB\xFF\xBF", "+/+/"},  // the last two letters of the alphabet
      {"user:pass word", "dXNlcjpwYXNzIHdvcmQ="},
  };

  for (const auto& entry : cases)
  {
    // The stale text must be replaced, not appended to.
    std::string result = "previous content";
    Toolbox::EncodeBase64(result, entry.data);
    EXPECT_EQ(entry.base64, result) << "data \"" << entry.data << "\"";
  }
}

TEST(Toolbox, EncodeBase64HasNoLineBreaks)
{
  std::string result;
  Toolbox::EncodeBase64(result, std::string(300, 'x'));
  // 300 bytes form 100 groups of 3, and each group gives 4 characters, so the result is 400
  // characters with no padding.
  EXPECT_EQ(400u, result.size());
  EXPECT_EQ(std::string::npos, result.find_first_of("\r\n"));
}

TEST(Toolbox, DecodeBase64TakesStandardTextWithOrWithoutPadding)
{
  const struct
  {
    std::string base64;
    std::string data;
  } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zg", "f"},
      {"Zm8=", "fo"},
      {"Zm8", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"AAAA", std::string("\0\0\0", 3)},
      {"+/+/", "\xFB\xFF\xBF"},
      {"Zh==", "f"},  // unused low bits set: ignored
      {"dXNlcjpwYXNzIHdvcmQ=", "user:pass word"},
  };

  for (const auto& entry : cases)
  {
    std::string result = "previous content";
    // Padded and unpadded forms decode alike, and set low bits in the last character are dropped.
    EXPECT_TRUE(Toolbox::DecodeBase64(result, entry.base64)) << entry.base64;
    EXPECT_EQ(entry.data, result) << entry.base64;
  }
}

TEST(Toolbox, DecodeBase64RefusesAnythingElseAndLeavesTheTargetAlone)
{
  const struct
  {
    std::string text;
    const char* why;
  } refused[] = {
      {"Z", "one character cannot hold a byte"},
      {"Zm9vY", "nor can a last group of one"},
      {"Zg=", "padding short of a group of four"},
      {"Zm9v=", "padding after a whole group"},
      {"Zg===", "too much padding"},
      {"=", "padding alone"},
      {"==", "padding alone"},
      {"Z=g=", "\"=\" inside the text"},
      {"Zg==Zg==", "\"=\" inside the text"},
      {"Zm9v Yg==", "a space"},
      {" Zm9v", "a space"},
      {"Zm9v\r\n", "a line break"},
      {"Zm-_", "the URL-safe alphabet"},
      {"Zm9v!", "punctuation"},
      {std::string("Zg\0=", 4), "a NUL byte"},
      {"Zm\xC3\xA9", "a byte outside ASCII"},
  };

  for (const auto& entry : refused)
  {
    // A refused input returns false and must not leave partial output in the target.
    std::string result = "previous content";
    EXPECT_FALSE(Toolbox::DecodeBase64(result, entry.text)) << entry.why;
    EXPECT_EQ("previous content", result) << entry.why;
  }
}

// Every length of every byte value comes back as it was, with its padding or
// without.
TEST(Toolbox, DecodeBase64ReadsWhatEncodeBase64Writes)
{
  for (size_t size = 0; size < 260; size++)
  {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; i++)
    {
      // 151 is odd, so i*151 mod 256 takes every value once over any 256 consecutive i. Sizes from
      // 256 upwards therefore cover every byte value.
      data[i] = static_cast<char>((i * 151 + size) % 256);
    }

    std::string encoded;
    Toolbox::EncodeBase64(encoded, data);
    std::string decoded;
    ASSERT_TRUE(Toolbox::DecodeBase64(decoded, encoded)) << size;
    EXPECT_EQ(data, decoded) << size;

    // Strips the trailing '=' to test the unpadded form. For size 0 the encoded text is empty,
    // find_last_not_of returns npos, npos+1 wraps to 0, and erase(0) leaves it empty.
    encoded.erase(encoded.find_last_not_of('=') + 1);
    decoded.clear();
    ASSERT_TRUE(Toolbox::DecodeBase64(decoded, encoded)) << size;
    EXPECT_EQ(data, decoded) << size;
  }
}

TEST(Toolbox, GenerateUuidGivesDistinctLowerCaseVersion4Uuids)
{
  // The third group must start with the version digit 4, and the fourth with 8, 9, a or b. Only
  // lower-case hex matches.
  const boost::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

  std::set<std::string> seen;
  for (int i = 0; i < 100; i++)
  {
    const std::string uuid = Toolbox::GenerateUuid();
    EXPECT_TRUE(boost::regex_match(uuid, form)) << uuid;
    // All 100 draws must be distinct; a repeat fails the insert.
    EXPECT_TRUE(seen.insert(uuid).second) << "repeated " << uuid;
  }
}
