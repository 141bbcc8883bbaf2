// The three JSON writers (answers, stored documents, bodies sent to the host)
// and the reader of every text that comes from outside.

#include "HostAccess/JsonText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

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

// Depth is counted before parsing, as the reader sees the text: brackets in
// strings and comments count for nothing, and a quote in a comment hides
// nothing.
TEST(JsonText, NestingBeyondTheMaximumDepthAndInfiniteNumbersAreRefused)
{
  const auto nested = [](size_t depth, const std::string& inner = "")
  { return std::string(depth, '[') + inner + std::string(depth, ']'); };
  const std::string deepInside = std::string(JsonText::MAXIMUM_DEPTH + 1, '[');
  const struct
  {
    const char* what;
    std::string text;
    bool accepted;
  } cases[] = {
      {"at the maximum depth", nested(JsonText::MAXIMUM_DEPTH), true},
      {"one level deeper", nested(JsonText::MAXIMUM_DEPTH + 1), false},
      {"objects one level deeper", "{\"a\":" + nested(JsonText::MAXIMUM_DEPTH, "{}") + "}", false},
      {"brackets in a string", "[\"" + deepInside + "\"]", true},
      {"brackets after an escaped quote", "[\"\\\"" + deepInside + "\"]", true},
      {"brackets in comments", "/* " + deepInside + " */ // " + deepInside + "\n[1]", true},
      {"a quote in a line comment", "// \"\n" + nested(JsonText::MAXIMUM_DEPTH + 1), false},
      {"a line comment ended by CR", "// x\r" + nested(JsonText::MAXIMUM_DEPTH + 1), false},
      {"a quote in a block comment", "/* \" */" + nested(JsonText::MAXIMUM_DEPTH + 1), false},
      {"an unterminated string", "[\"" + deepInside, false},
      {"largest double", "[1.7976931348623157e308, -1e308, 1e-999]", true},
      {"1e999", "1e999", false},
      {"-1e999 in an object", "{\"a\": [0, {\"b\": -1e999}]}", false},
  };
  for (const auto& c : cases)
  {
    Json::Value parsed("untouched");
    EXPECT_EQ(c.accepted, JsonText::Parse(parsed, c.text.data(), c.text.size())) << c.what;
    if (!c.accepted)
    {
      EXPECT_TRUE(parsed.isString()) << c.what;
    }
  }

  // A million levels: refused at the first level too deep, so neither the
  // stack nor the time grows with the text.
  for (const std::string& text : {std::string(1000000, '['), std::string(1000000, '{')})
  {
    Json::Value parsed;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(JsonText::Parse(parsed, text.data(), text.size()));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::cout << "1,000,000 '" << text[0] << "' refused in "
              << std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() << " ns" << std::endl;
  }
}

// One reader serves every parse of a thread: a text that fails halfway (the
// reader's state left inside an object) changes nothing for the next one.
TEST(JsonText, EachTextIsReadAfreshAfterAFailure)
{
  const std::string valid = "// settings\n{\"a\": [1, {\"b\": \"c\"}], \"d\": true}";
  Json::Value expected(Json::objectValue);
  expected["a"].append(1);
  expected["a"].append(Json::objectValue);
  expected["a"][1]["b"] = "c";
  expected["d"] = true;

  for (const std::string& failing :
       {std::string("{\"a\": [1, {\"b\": "), std::string("[1] extra"), std::string("{\"x\": 1e999}")})
  {
    Json::Value parsed;
    EXPECT_FALSE(JsonText::Parse(parsed, failing.data(), failing.size())) << failing;
    ASSERT_TRUE(JsonText::Parse(parsed, valid.data(), valid.size())) << "after " << failing;
    EXPECT_EQ(expected, parsed) << "after " << failing;
  }
}
