/*
 * Checks the JSON field readers and writers of SerializationToolbox against parsed documents. Each
 * failing call is run through ExpectBadFileFormat, which requires a VelkarnException with
 * ErrorCode_BadFileFormat and hands back its details, so the tests compare the exact message,
 * field name included. One test installs a RecordingHostContext to count the log lines that a
 * failed read produces.
 */
#include "VelkarnFramework/Sources/SerializationToolbox.h"

#include "Tests/VelkarnFramework/RecordingHostContext.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <json/reader.h>

#include <gtest/gtest.h>

#include <functional>

using namespace Velkarn;
using VelkarnFrameworkTests::RecordingHostContext;

namespace
{
// Parses fixture text with jsoncpp's CharReaderBuilder. Malformed fixture text throws
// std::runtime_error rather than a VelkarnException, so ExpectBadFileFormat does not catch it and
// gtest reports the test as failed instead of letting it pass by accident.
Json::Value Parse(const std::string& text)
{
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
  {
    throw std::runtime_error("bad JSON in test: " + errors);
  }
  return value;
}

// Runs "call", which must raise code 15; returns the details it carried.
std::string ExpectBadFileFormat(const std::function<void()>& call)
{
  // Only a VelkarnException is caught here; any other exception leaves the helper and fails the
  // test.
  try
  {
    call();
  }
  catch (const VelkarnException& e)
  {
    EXPECT_EQ(ErrorCode_BadFileFormat, e.GetErrorCode());
    return e.GetDetails();
  }

  // Reached only when the call returned normally. The failure is recorded even where the caller
  // expects empty details, as the WriteMapOfStrings checks do, so a matching empty string never
  // hides a missing exception.
  ADD_FAILURE() << "no exception";
  return "";
}
}  // namespace

TEST(SerializationToolbox, ReadersAcceptOnlyTheirExactJsonType)
{
  const Json::Value object =
      Parse(R"({"Name": "peer", "Flag": true, "Text": "true", "Number": 1, "Null": null, "List": ["a"]})");

  EXPECT_EQ("peer", SerializationToolbox::ReadString(object, "Name"));
  EXPECT_TRUE(SerializationToolbox::ReadBoolean(object, "Flag"));

  // Every one of these fields holds something other than a JSON string, or is absent. "Flag" holds
  // true, so a boolean is not turned into text.
  for (const char* field : {"Flag", "Number", "Null", "List", "Missing"})
  {
    EXPECT_EQ(std::string("String value expected in field: ") + field,
              ExpectBadFileFormat([&]() { SerializationToolbox::ReadString(object, field); }));
  }

  // "Text" holds the string "true" and "Number" holds 1, so neither a spelled-out value nor a
  // number counts as a boolean.
  for (const char* field : {"Text", "Number", "Name", "Null", "Missing"})
  {
    EXPECT_EQ(std::string("Boolean value expected in field: ") + field,
              ExpectBadFileFormat([&]() { SerializationToolbox::ReadBoolean(object, field); }));
  }

  // An array, a bare string and a null value are not objects. Looking up "Name" in each must fail
  // with the same message as a missing field.
  for (const Json::Value& notObject : {Parse(R"(["Name"])"), Parse("\"Name\""), Json::Value()})
  {
    EXPECT_EQ("String value expected in field: Name",
              ExpectBadFileFormat([&]() { SerializationToolbox::ReadString(notObject, "Name"); }));
  }
}

TEST(SerializationToolbox, ReaderDetailsAreLoggedOnce)
{
  // While host lives, plug-in log calls land in its list, so the lines written by the failed read
  // can be counted afterwards.
  RecordingHostContext host;

  ExpectBadFileFormat(
      []()
      { SerializationToolbox::ReadBoolean(Parse(R"({"AutomatedRouting": "true"})"), "AutomatedRouting"); });

  const std::vector<RecordingHostContext::Line> lines = host.GetLines();
  // The test requires exactly one line: the error description, then the details.
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("Bad file format: Boolean value expected in field: AutomatedRouting", lines[0].second);
}

TEST(SerializationToolbox, ReadMapOfStrings)
{
  const Json::Value object = Parse(R"({
    "Headers": {"b": "2", "a": "1"},
    "Empty": {},
    "Mixed": {"a": "1", "b": 2, "c": "3"},
    "Array": ["a", "b"],
    "Text": "a"
  })");

  // The stale entry shows that a successful read replaces the target's content rather than merging
  // into it.
  std::map<std::string, std::string> target = {{"old", "entry"}};
  SerializationToolbox::ReadMapOfStrings(target, object, "Headers");
  EXPECT_EQ((std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}), target);

  // An empty object also leaves the target empty.
  SerializationToolbox::ReadMapOfStrings(target, object, "Empty");
  EXPECT_TRUE(target.empty());

  // The field itself is not an object: the target is left untouched.
  target = {{"old", "entry"}};
  // For these fields the failure comes before the target is touched, so the stale entry survives
  // every call.
  for (const char* field : {"Array", "Text", "Missing"})
  {
    EXPECT_EQ(std::string("Associative array of strings to strings expected in field: ") + field,
              ExpectBadFileFormat([&]() { SerializationToolbox::ReadMapOfStrings(target, object, field); }));
    EXPECT_EQ((std::map<std::string, std::string>{{"old", "entry"}}), target);
  }

  // A top-level array instead of an object fails with the field name, although that field was
  // never reached.
  EXPECT_EQ(
      "Associative array of strings to strings expected in field: Headers",
      ExpectBadFileFormat([&]() { SerializationToolbox::ReadMapOfStrings(target, Parse("[]"), "Headers"); }));

  // A member that is not a string: the members sorted before it were read.
  EXPECT_EQ("Associative array of string to strings expected in field: Mixed",
            ExpectBadFileFormat([&]() { SerializationToolbox::ReadMapOfStrings(target, object, "Mixed"); }));
  // The old entry is gone and "a" survives the failure. So the target is emptied first, and
  // members are read in jsoncpp's sorted key order until "b", a number, stops the read.
  EXPECT_EQ((std::map<std::string, std::string>{{"a", "1"}}), target);
}

TEST(SerializationToolbox, WriteMapOfStrings)
{
  // WriteMapOfStrings adds a field to this object, so the target starts as an object.
  Json::Value target = Json::objectValue;
  SerializationToolbox::WriteMapOfStrings(target, {{"Authorization", "Basic eDp5"}, {"Empty", ""}},
                                          "HttpHeaders");
  // An empty map still writes its field, as an empty JSON object.
  SerializationToolbox::WriteMapOfStrings(target, {}, "PublicParameters");

  EXPECT_EQ(Parse(R"({"HttpHeaders": {"Authorization": "Basic eDp5", "Empty": ""}, "PublicParameters": {}})"),
            target);

  // Written maps read back unchanged.
  std::map<std::string, std::string> readBack;
  SerializationToolbox::ReadMapOfStrings(readBack, target, "HttpHeaders");
  EXPECT_EQ((std::map<std::string, std::string>{{"Authorization", "Basic eDp5"}, {"Empty", ""}}), readBack);

  // Writing a field that already exists must fail with empty details and leave the whole document
  // as it was.
  const Json::Value before = target;
  EXPECT_EQ("", ExpectBadFileFormat(
                    [&]() {
                      SerializationToolbox::WriteMapOfStrings(target, {{"x", "y"}}, "HttpHeaders");
                    }));
  EXPECT_EQ(before, target);

  // A target that is not an object (an array, a string or null) is refused even for an empty map.
  for (Json::Value notObject : {Json::Value(Json::arrayValue), Json::Value("text"), Json::Value()})
  {
    EXPECT_EQ(
        "", ExpectBadFileFormat([&]() { SerializationToolbox::WriteMapOfStrings(notObject, {}, "Field"); }));
  }
}
