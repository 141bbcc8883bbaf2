/*
 * Tests the free RestApi* helpers. A not-found answer returns false and leaves the result
 * untouched. An empty answer returns true without touching a JSON result. A non-JSON answer throws
 * BadFileFormat after one error log. Any other host code is rethrown as the same Velkarn code. The
 * last test round-trips metadata, a description, a file and a delete through host_'s model.
 */
#include "HostAccess/RestApi.h"
#include "Tests/HostAccess/HostAccessFixture.h"

using namespace VelkarnPlugins;

class RestApiTest : public HostAccessTest
{
protected:
  void SetUp() override
  {
    HostAccessTest::SetUp();
    // Instance "a" has SOPInstanceUID 1.2.3 and the file "DICM", which later tests read back.
    host_.AddInstance("a", "1.2.3", "DICM");
  }

  void AnswerGetWith(const std::string& body)
  {
    // The hook ignores the call and sets no code, so PUT and POST get the same success answer with
    // this body as GET does.
    host_.SetHostRestHook(
        [body](const FakeHost::HostRestCall&)
        {
          FakeHost::HostRestAnswer answer;
          answer.body = body;
          return std::optional<FakeHost::HostRestAnswer>(answer);
        });
  }
};

TEST_F(RestApiTest, NotFoundLeavesTheResultUntouched)
{
  Json::Value json = "previous";
  std::string text = "previous";

  EXPECT_FALSE(RestApiGet(json, "/no-such-route", false));      // unknown URI: 17
  EXPECT_FALSE(RestApiGet(json, "/instances/missing", false));  // unknown item: 7
  EXPECT_FALSE(RestApiGetString(text, "/instances/missing/file", false));
  EXPECT_FALSE(RestApiGetString(text, "/instances/missing/file", {{"Accept", "*/*"}}, false));
  EXPECT_FALSE(RestApiPut(json, "/instances/missing/metadata/4455", std::string("x"), false));
  // POST on metadata has no route and, like an unknown item, returns false.
  EXPECT_FALSE(RestApiPost(text, "/instances/a/metadata/1", "x", 1, false));
  EXPECT_FALSE(RestApiDelete("/instances/missing", false));
  EXPECT_EQ("previous", json.asString());
  EXPECT_EQ("previous", text);
}

TEST_F(RestApiTest, EmptyAnswer)
{
  AnswerGetWith("");
  Json::Value json = "previous";
  EXPECT_TRUE(RestApiGet(json, "/anything", false));
  EXPECT_EQ("previous", json.asString());
  EXPECT_TRUE(RestApiPut(json, "/anything", Json::Value(1), false));
  EXPECT_TRUE(RestApiPost(json, "/anything", Json::Value(1), false));
  EXPECT_EQ("previous", json.asString());

  std::string text = "previous";
  EXPECT_TRUE(RestApiPost(text, "/anything", "x", 1, false));
  EXPECT_EQ("previous", text);
  // Unlike the JSON and POST results above, RestApiGetString sets its result even when the answer
  // is empty, so `text` becomes "".
  EXPECT_TRUE(RestApiGetString(text, "/anything", false));
  EXPECT_EQ("", text);
}

TEST_F(RestApiTest, AnswerThatIsNotJson)
{
  AnswerGetWith("<html>");
  Json::Value json = "previous";
  EXPECT_VELKARN_ERROR(Velkarn::ErrorCode_BadFileFormat, RestApiGet(json, "/anything", false));
  // The error is logged exactly once per failed conversion.
  EXPECT_EQ(1u, host_.CountLogs(VelkarnPluginLogSeverity_Error, "Cannot convert some memory buffer to JSON"));
  EXPECT_EQ("previous", json.asString());
}

TEST_F(RestApiTest, OtherHostCodesThrow)
{
  host_.SetHostRestHook(
      [](const FakeHost::HostRestCall&)
      {
        FakeHost::HostRestAnswer answer;
        answer.code = VelkarnPluginErrorCode_DatabaseUnavailable;
        return std::optional<FakeHost::HostRestAnswer>(answer);
      });
  Json::Value json;
  std::string text;
  EXPECT_VELKARN_ERROR(Velkarn::ErrorCode_DatabaseUnavailable, RestApiGet(json, "/instances/a", false));
  EXPECT_VELKARN_ERROR(Velkarn::ErrorCode_DatabaseUnavailable, RestApiGetString(text, "/instances/a", false));
  EXPECT_VELKARN_ERROR(Velkarn::ErrorCode_DatabaseUnavailable, RestApiDelete("/instances/a", false));
  // Every call style, including DELETE and PUT, throws the host's code instead of returning false.
  EXPECT_VELKARN_ERROR(Velkarn::ErrorCode_DatabaseUnavailable, RestApiPut(json, "/x", Json::Value(), false));
}

TEST_F(RestApiTest, RoundTripThroughTheHostModel)
{
  Json::Value result = "previous";
  // A std::string body is stored raw, so the later string GET reads back the-uuid without JSON
  // quotes.
  EXPECT_TRUE(RestApiPut(result, "/instances/a/metadata/4455", std::string("the-uuid"), false));
  EXPECT_EQ("previous", result.asString());  // empty answer

  std::string tag;
  EXPECT_TRUE(RestApiGetString(tag, "/instances/a/metadata/4455", false));
  EXPECT_EQ("the-uuid", tag);

  Json::Value description;
  EXPECT_TRUE(RestApiGet(description, "/instances/a", false));
  EXPECT_EQ("1.2.3", description["MainDicomTags"]["SOPInstanceUID"].asString());

  std::string file;
  EXPECT_TRUE(RestApiGetString(file, "/instances/a/file", false));
  EXPECT_EQ("DICM", file);

  EXPECT_TRUE(RestApiDelete("/instances/a", false));
  // The second delete finds nothing, which is a not-found answer, so it returns false.
  EXPECT_FALSE(RestApiDelete("/instances/a", false));
}
