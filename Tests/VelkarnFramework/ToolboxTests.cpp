#include "VelkarnFramework/Sources/Toolbox.h"

#include <boost/regex.hpp>

#include <gtest/gtest.h>

#include <set>

using namespace Velkarn;

TEST(Toolbox, ToLowerCaseChangesOnlyAsciiCapitals)
{
  std::string text = "AbC-XYZ_09@[`{\xC3\x89";  // "@[`{" border A-Z and a-z; then a UTF-8 capital E acute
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
    std::string result = "previous content";
    Toolbox::EncodeBase64(result, entry.data);
    EXPECT_EQ(entry.base64, result) << "data \"" << entry.data << "\"";
  }
}

TEST(Toolbox, EncodeBase64HasNoLineBreaks)
{
  std::string result;
  Toolbox::EncodeBase64(result, std::string(300, 'x'));
  EXPECT_EQ(400u, result.size());
  EXPECT_EQ(std::string::npos, result.find_first_of("\r\n"));
}

TEST(Toolbox, GenerateUuidGivesDistinctLowerCaseVersion4Uuids)
{
  const boost::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

  std::set<std::string> seen;
  for (int i = 0; i < 100; i++)
  {
    const std::string uuid = Toolbox::GenerateUuid();
    EXPECT_TRUE(boost::regex_match(uuid, form)) << uuid;
    EXPECT_TRUE(seen.insert(uuid).second) << "repeated " << uuid;
  }
}
