// The three JSON writers: answers, stored documents, bodies sent to the host.

#include "HostAccess/JsonText.h"

#include <gtest/gtest.h>

using namespace VelkarnPlugins;

TEST(JsonText, AnswersAreStyledAndStoredTextsKeepTheirBytes)
{
  Json::Value value(Json::objectValue);
  value["Counts"].append(1);
  value["Counts"].append(2);
  value["Name"] = "DR\xff";  // not UTF-8: an API key typed in another encoding

  // Answers: short arrays on one line, a final newline, valid JSON whatever
  // the bytes.
  const std::string answer = JsonText::WriteStyled(value);
  EXPECT_EQ(0u, answer.find("{\n   \"Counts\" : [ 1, 2 ],\n")) << answer;
  EXPECT_EQ('\n', answer.back());
  EXPECT_EQ(std::string::npos, answer.find('\xff')) << answer;
  Json::Value parsed;
  EXPECT_TRUE(JsonText::Parse(parsed, answer.data(), answer.size()));

  // Stored and sent texts read back byte for byte.
  for (const std::string& text : {JsonText::WriteDocument(value), JsonText::WriteCompact(value)})
  {
    Json::Value back;
    ASSERT_TRUE(JsonText::Parse(back, text.data(), text.size())) << text;
    EXPECT_EQ("DR\xff", back["Name"].asString()) << text;
    EXPECT_EQ(value, back);
  }
  EXPECT_EQ(std::string::npos, JsonText::WriteCompact(value).find('\n'));
}
