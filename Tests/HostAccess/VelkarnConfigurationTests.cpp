/*
 * Tests VelkarnConfiguration, which reads host_'s configuration JSON with one service call and
 * requires it to be an object. GetSection fills another instance with a section, and the section's
 * dotted path prefixes every option name in error messages. Lookup* return false for an absent
 * option and leave the output alone. A value of the wrong type throws BadFileFormat after logging
 * the full option path. Get* fall back to the given default.
 */
#include "HostAccess/VelkarnConfiguration.h"
#include "Tests/HostAccess/HostAccessFixture.h"

#include <functional>
#include <list>
#include <map>
#include <optional>
#include <set>

using namespace VelkarnPlugins;

class VelkarnConfigurationTest : public HostAccessTest
{
protected:
  // Matches one exact error-level line, not a substring.
  bool Logged(const std::string& message)
  {
    return host_.HasExactLog(VelkarnPluginLogSeverity_Error, message);
  }
};

TEST_F(VelkarnConfigurationTest, LoadingFailures)
{
  struct Case
  {
    std::optional<std::string> text;  // none: the host gives no text
    bool serviceFails;
    Velkarn::ErrorCode code;
    const char* logged;
  };
  // No text, or a failing service, gives InternalError "Cannot access". Malformed JSON gives
  // BadFileFormat from the JSON conversion. Valid JSON that is not an object, such as an array or
  // a string, gives InternalError "Unable to read".
  const Case cases[] = {
      {std::nullopt, false, Velkarn::ErrorCode_InternalError, "Cannot access the Velkarn configuration"},
      {std::string("{}"), true, Velkarn::ErrorCode_InternalError, "Cannot access the Velkarn configuration"},
      {std::string("{ \"a\": "), false, Velkarn::ErrorCode_BadFileFormat,
       "Cannot convert some memory buffer to JSON"},
      {std::string("[1, 2]"), false, Velkarn::ErrorCode_InternalError,
       "Unable to read the Velkarn configuration"},
      {std::string("\"text\""), false, Velkarn::ErrorCode_InternalError,
       "Unable to read the Velkarn configuration"},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.logged);
    // Reset keeps one case's text, failing service and logs from leaking into the next. The
    // allocation check then proves the host buffer is freed on every failure path.
    host_.Reset();
    if (c.text)
    {
      host_.SetHostConfiguration(*c.text);
    }
    else
    {
      host_.SetHostConfigurationAbsent();
    }
    if (c.serviceFails)
    {
      host_.FailService(VelkarnPluginService_ReadHostConfiguration, VelkarnPluginErrorCode_Database);
    }
    EXPECT_VELKARN_ERROR(c.code, VelkarnConfiguration());
    EXPECT_TRUE(Logged(c.logged));
    EXPECT_EQ(0u, host_.CountOutstandingAllocations());
  }
}

TEST_F(VelkarnConfigurationTest, EmptyViewAsksNothing)
{
  // With false, nothing is asked of the host: the view is an empty object, and GetPath returns the
  // key with no prefix.
  VelkarnConfiguration empty(false);
  EXPECT_EQ(0u, host_.CountServiceCalls(VelkarnPluginService_ReadHostConfiguration));
  EXPECT_TRUE(empty.GetJson().isObject());
  EXPECT_EQ(0u, empty.GetJson().size());
  EXPECT_EQ("Root", empty.GetPath("Root"));

  VelkarnConfiguration loaded(true);
  EXPECT_EQ(1u, host_.CountServiceCalls(VelkarnPluginService_ReadHostConfiguration));
}

TEST_F(VelkarnConfigurationTest, Sections)
{
  host_.SetHostConfiguration("{\"DicomWeb\": {\"Root\": 42, \"Enable\": true}, \"Bad\": \"text\"}");
  VelkarnConfiguration configuration;

  EXPECT_TRUE(configuration.IsSection("DicomWeb"));
  // IsSection is true only for an object member; a string value and an absent key both give false.
  EXPECT_FALSE(configuration.IsSection("Bad"));
  EXPECT_FALSE(configuration.IsSection("Absent"));

  VelkarnConfiguration absent(false);
  // An absent section gives an empty view that still carries the "Absent." prefix.
  configuration.GetSection(absent, "Absent");
  EXPECT_EQ("Absent.Root", absent.GetPath("Root"));
  EXPECT_EQ(0u, absent.GetJson().size());

  VelkarnConfiguration bad(false);
  // A present section that is not an object throws and logs the section's name.
  EXPECT_VELKARN_ERROR(Velkarn::ErrorCode_BadFileFormat, configuration.GetSection(bad, "Bad"));
  EXPECT_TRUE(Logged("The configuration section \"Bad\" is not an associative array as expected"));

  VelkarnConfiguration dicomWeb(false);
  configuration.GetSection(dicomWeb, "DicomWeb");
  bool enabled = false;
  EXPECT_TRUE(dicomWeb.LookupBooleanValue(enabled, "Enable"));
  EXPECT_TRUE(enabled);

  std::string root = "untouched";
  // 42 is not a string, so the lookup throws and `root` keeps its value.
  EXPECT_VELKARN_ERROR(Velkarn::ErrorCode_BadFileFormat, dicomWeb.LookupStringValue(root, "Root"));
  EXPECT_TRUE(Logged("The configuration option \"DicomWeb.Root\" is not a string as expected"));
  EXPECT_EQ("untouched", root);

  // A nested section names its options by the whole dotted path.
  host_.SetHostConfiguration("{\"A\": {\"B\": {\"C\": 1}}}");
  // Sections chain: "A" then "B" makes "C" be reported as "A.B.C".
  VelkarnConfiguration nested;
  VelkarnConfiguration a(false), b(false);
  nested.GetSection(a, "A");
  a.GetSection(b, "B");
  EXPECT_VELKARN_ERROR(Velkarn::ErrorCode_BadFileFormat, b.LookupStringValue(root, "C"));
  EXPECT_TRUE(Logged("The configuration option \"A.B.C\" is not a string as expected"));
}

TEST_F(VelkarnConfigurationTest, StringLookup)
{
  host_.SetHostConfiguration("{\"HttpsCACertificates\": \"/etc/ca.pem\"}");
  VelkarnConfiguration configuration;
  std::string value = "untouched";
  // An absent option returns false and leaves `value` as it was; GetStringValue then falls back to
  // its default.
  EXPECT_FALSE(configuration.LookupStringValue(value, "Absent"));
  EXPECT_EQ("untouched", value);
  EXPECT_TRUE(configuration.LookupStringValue(value, "HttpsCACertificates"));
  EXPECT_EQ("/etc/ca.pem", value);
  EXPECT_EQ("/etc/ca.pem", configuration.GetStringValue("HttpsCACertificates", "default"));
  EXPECT_EQ("default", configuration.GetStringValue("Absent", "default"));
}

TEST_F(VelkarnConfigurationTest, WrongTypesNameTheOptionAndItsExpectation)
{
  // One key per JSON type, so each case below can pair a lookup with a value of the wrong type.
  host_.SetHostConfiguration(
      "{\"Number\": 5, \"Negative\": -3, \"Huge\": 99999999999, \"Real\": 2.5, \"Flag\": true,"
      " \"Text\": \"t\", \"Null\": null, \"List\": [\"a\", 1], \"Object\": {\"k\": 1}}");
  VelkarnConfiguration c;

  int i;
  unsigned int u;
  bool b;
  float f;
  std::string s;
  std::list<std::string> list;
  std::set<std::string> set;
  std::map<std::string, std::string> dictionary;

  struct Case
  {
    std::function<void()> lookup;
    const char* message;
  };
  // 2.5 is not truncated to an integer, and 99999999999 is out of int range, so both are refused.
  // -3 fails the unsigned lookup and null is not a string. A list with a number, a plain string
  // when single strings are disallowed, and an object all fail as lists. GetDictionary refuses
  // both an object with a non-string value and a plain string.
  const Case cases[] = {
      {[&] { c.LookupStringValue(s, "Number"); },
       "The configuration option \"Number\" is not a string as expected"},
      {[&] { c.LookupStringValue(s, "Null"); },
       "The configuration option \"Null\" is not a string as expected"},
      {[&] { c.LookupIntegerValue(i, "Real"); },
       "The configuration option \"Real\" is not an integer as expected"},
      {[&] { c.LookupIntegerValue(i, "Text"); },
       "The configuration option \"Text\" is not an integer as expected"},
      {[&] { c.LookupIntegerValue(i, "Huge"); },
       "The configuration option \"Huge\" is not an integer as expected"},
      {[&] { c.LookupUnsignedIntegerValue(u, "Negative"); },
       "The configuration option \"Negative\" is not a positive integer as expected"},
      {[&] { c.LookupBooleanValue(b, "Number"); },
       "The configuration option \"Number\" is not a Boolean as expected"},
      {[&] { c.LookupFloatValue(f, "Flag"); },
       "The configuration option \"Flag\" is not an integer as expected"},
      {[&] { c.LookupListOfStrings(list, "List", true); },
       "The configuration option \"List\" is not a list of strings as expected"},
      {[&] { c.LookupListOfStrings(list, "Text", false); },
       "The configuration option \"Text\" is not a list of strings as expected"},
      {[&] { c.LookupSetOfStrings(set, "Object", true); },
       "The configuration option \"Object\" is not a list of strings as expected"},
      {[&] { c.GetDictionary(dictionary, "Object"); },
       "The configuration option \"Object\" is not a dictionary mapping strings to strings"},
      {[&] { c.GetDictionary(dictionary, "Text"); },
       "The configuration option \"Text\" is not a dictionary mapping strings to strings"},
  };

  for (const Case& k : cases)
  {
    SCOPED_TRACE(k.message);
    // Clearing the logs first lets each case's message check see only its own lookup's log line.
    host_.ClearLogs();
    EXPECT_VELKARN_ERROR(Velkarn::ErrorCode_BadFileFormat, k.lookup());
    EXPECT_TRUE(Logged(k.message));
  }
}

TEST_F(VelkarnConfigurationTest, OtherLookups)
{
  host_.SetHostConfiguration(
      "{\"Number\": 5, \"Real\": 2.5, \"Flag\": false, \"Single\": \"one\", \"List\": [\"b\", \"a\", \"b\"],"
      " \"Headers\": {\"X-A\": \"1\"}}");
  VelkarnConfiguration c;

  EXPECT_EQ(5, c.GetIntegerValue("Number", 0));
  EXPECT_EQ(7, c.GetIntegerValue("Absent", 7));
  EXPECT_EQ(5u, c.GetUnsignedIntegerValue("Number", 0));
  EXPECT_FLOAT_EQ(2.5f, c.GetFloatValue("Real", 0));
  // An integer value is accepted as a float: 5 gives 5.0.
  EXPECT_FLOAT_EQ(5.0f, c.GetFloatValue("Number", 0));
  EXPECT_FALSE(c.GetBooleanValue("Flag", true));
  EXPECT_TRUE(c.GetBooleanValue("Absent", true));

  std::list<std::string> list = {"stale"};
  // The list keeps order and duplicates. With the third argument true, a lone string becomes a
  // one-item list. An absent option returns false and leaves the list empty, discarding "stale".
  EXPECT_TRUE(c.LookupListOfStrings(list, "List", false));
  EXPECT_EQ((std::list<std::string>{"b", "a", "b"}), list);
  EXPECT_TRUE(c.LookupListOfStrings(list, "Single", true));
  EXPECT_EQ((std::list<std::string>{"one"}), list);
  EXPECT_FALSE(c.LookupListOfStrings(list, "Absent", true));
  EXPECT_TRUE(list.empty());

  std::set<std::string> set = {"stale"};
  // The set drops the duplicate "b" and sorts. An absent option returns false, but unlike the list
  // the set keeps its earlier contents.
  EXPECT_TRUE(c.LookupSetOfStrings(set, "List", false));
  EXPECT_EQ((std::set<std::string>{"a", "b"}), set);
  EXPECT_FALSE(c.LookupSetOfStrings(set, "Absent", false));
  EXPECT_EQ((std::set<std::string>{"a", "b"}), set);

  std::map<std::string, std::string> dictionary = {{"stale", "x"}};
  // GetDictionary replaces the whole map, dropping "stale", and an absent option leaves it empty.
  c.GetDictionary(dictionary, "Headers");
  EXPECT_EQ((std::map<std::string, std::string>{{"X-A", "1"}}), dictionary);
  c.GetDictionary(dictionary, "Absent");
  EXPECT_TRUE(dictionary.empty());
}
