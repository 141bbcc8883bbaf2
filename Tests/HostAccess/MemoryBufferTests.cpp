/*
 * Tests MemoryBuffer, which holds one buffer allocated by the host and filled by internal REST
 * calls. A new fill, Clear, a call answered with failure, or a thrown error each free what the
 * buffer held. Swap, move and Release hand the content on without freeing it. Each test checks
 * host_.CountOutstandingAllocations, the number of host allocations not yet freed, so a leak on
 * any of these paths shows up. The tests also cover how host codes become false or exceptions, the
 * exact request each overload sends, and how ToJson treats bad content.
 */
#include "HostAccess/MemoryBuffer.h"
#include "Tests/HostAccess/HostAccessFixture.h"

#include <utility>

using namespace VelkarnPlugins;

class MemoryBufferTest : public HostAccessTest
{
protected:
  void SetUp() override
  {
    HostAccessTest::SetUp();
    // Instance "a" has the 10-byte file "file bytes", which is where released.size == 10 comes
    // from below.
    host_.AddInstance("a", "1.2.3", "file bytes");
  }

  // The hook answers every internal call but GET with this code and body
  // (GET: with the body only, when "alsoGet").
  void AnswerEveryCall(VelkarnPluginErrorCode code, const std::string& body, bool alsoGet = true)
  {
    // Returning nullopt lets the host answer that call as usual, so a test can still fill the
    // buffer with the real file before the hooked calls.
    host_.SetHostRestHook(
        [code, body, alsoGet](const FakeHost::HostRestCall& call) -> std::optional<FakeHost::HostRestAnswer>
        {
          if (call.method == VelkarnPluginHttpMethod_Get && !alsoGet)
          {
            return std::nullopt;
          }
          FakeHost::HostRestAnswer answer;
          answer.code = code;
          answer.body = body;
          return answer;
        });
  }
};

TEST_F(MemoryBufferTest, OwnershipOperations)
{
  MemoryBuffer buffer;
  EXPECT_TRUE(buffer.IsEmpty());
  // One fill leaves exactly one host allocation outstanding.
  ASSERT_TRUE(buffer.RestApiGet("/instances/a/file", false));
  EXPECT_EQ(1u, host_.CountOutstandingAllocations());

  // A new fill releases the previous content first.
  ASSERT_TRUE(buffer.RestApiGet("/instances/a/file", false));
  EXPECT_EQ(1u, host_.CountOutstandingAllocations());

  MemoryBuffer other;
  // Swap exchanges the two buffers' contents, so the previously empty buffer ends up empty in
  // `buffer`.
  other.Swap(buffer);
  EXPECT_TRUE(buffer.IsEmpty());
  std::string text;
  other.ToString(text);
  EXPECT_EQ("file bytes", text);

  MemoryBuffer moved(std::move(other));
  EXPECT_TRUE(other.IsEmpty());

  // After Release the buffer is empty, but the allocation still counts as outstanding: the caller
  // now owns it until it is Assigned back or freed.
  VelkarnPluginMemoryBuffer released = moved.Release();
  EXPECT_TRUE(moved.IsEmpty());
  EXPECT_EQ(10u, released.size);
  EXPECT_EQ(1u, host_.CountOutstandingAllocations());

  buffer.Assign(released);  // takes it back and empties the record
  EXPECT_EQ(nullptr, released.data);
  EXPECT_EQ(0u, released.size);
  // Clear frees the host allocation, bringing the count to 0, and ToString of an empty buffer
  // yields "".
  buffer.Clear();
  EXPECT_EQ(0u, host_.CountOutstandingAllocations());
  buffer.ToString(text);
  EXPECT_EQ("", text);
}

TEST_F(MemoryBufferTest, HostCodesOfInternalCalls)
{
  struct Case
  {
    VelkarnPluginErrorCode code;
    bool throws;
    bool result;
  };
  // Success gives true; InexistentItem and UnknownResource mean "not found" and give false without
  // throwing; every other code, including the unlisted value 1000001, throws that same code.
  const Case cases[] = {
      {VelkarnPluginErrorCode_Success, false, true},
      {VelkarnPluginErrorCode_InexistentItem, false, false},
      {VelkarnPluginErrorCode_UnknownResource, false, false},
      {VelkarnPluginErrorCode_Database, true, false},
      {VelkarnPluginErrorCode_BadFileFormat, true, false},
      {VelkarnPluginErrorCode_InternalError, true, false},
      {static_cast<VelkarnPluginErrorCode>(1000001), true, false},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.code);
    // GET is left unhooked so the buffer can first be filled from the real file, and only the PUT
    // gets the case's code.
    AnswerEveryCall(c.code, "", false);
    MemoryBuffer buffer;
    // This content exists so that each case proves the earlier content is freed, whether the PUT
    // returns true, returns false or throws.
    ASSERT_TRUE(buffer.RestApiGet("/instances/a/file", false));  // content to release on the next call

    auto call = [&buffer]() { return buffer.RestApiPut("/instances/a/metadata/1", std::string("x"), false); };
    if (c.throws)
    {
      EXPECT_VELKARN_ERROR(c.code, call());
    }
    else
    {
      EXPECT_EQ(c.result, call());
    }
    EXPECT_TRUE(buffer.IsEmpty());
    EXPECT_EQ(0u, host_.CountOutstandingAllocations());
  }
}

TEST_F(MemoryBufferTest, FailedCallReleasesThePreviousContent)
{
  MemoryBuffer buffer;
  ASSERT_TRUE(buffer.RestApiGet("/instances/a/file", false));
  // A not-found answer returns false and also drops the earlier content rather than keeping it.
  EXPECT_FALSE(buffer.RestApiGet("/instances/unknown/file", false));
  EXPECT_TRUE(buffer.IsEmpty());
  EXPECT_EQ(0u, host_.CountOutstandingAllocations());

  ASSERT_TRUE(buffer.RestApiGet("/instances/a/file", false));
  AnswerEveryCall(VelkarnPluginErrorCode_Database, "");
  // On the throwing path the host code Database arrives as Velkarn::ErrorCode_Database, and the
  // earlier content is freed as well.
  EXPECT_VELKARN_ERROR(Velkarn::ErrorCode_Database, buffer.RestApiGet("/instances/a/file", false));
  EXPECT_TRUE(buffer.IsEmpty());
  EXPECT_EQ(0u, host_.CountOutstandingAllocations());
}

TEST_F(MemoryBufferTest, CheckReleasesWhatTheBufferHolds)
{
  MemoryBuffer buffer;
  ASSERT_TRUE(buffer.RestApiGet("/instances/a/file", false));
  // Check(0) counts as success and keeps the content; a nonzero code throws and frees it.
  EXPECT_NO_THROW(buffer.Check(0));
  EXPECT_FALSE(buffer.IsEmpty());
  EXPECT_VELKARN_ERROR(Velkarn::ErrorCode_Timeout, buffer.Check(Velkarn::ErrorCode_Timeout));
  EXPECT_TRUE(buffer.IsEmpty());
  EXPECT_EQ(0u, host_.CountOutstandingAllocations());

  ASSERT_TRUE(buffer.RestApiGet("/instances/a/file", false));
  // CheckHttp turns UnknownResource into false instead of throwing, and still frees the content.
  EXPECT_FALSE(buffer.CheckHttp(Velkarn::ErrorCode_UnknownResource));
  EXPECT_TRUE(buffer.IsEmpty());
  EXPECT_EQ(0u, host_.CountOutstandingAllocations());
}

TEST_F(MemoryBufferTest, RequestsAsPassedToTheHost)
{
  MemoryBuffer buffer;
  // The headers are passed in b, a order and recorded sorted as a, b; the last argument shows up
  // as throughPlugins.
  ASSERT_TRUE(buffer.RestApiGet("/instances/a", {{"b-header", "2"}, {"a-header", "1"}}, true));
  ASSERT_TRUE(buffer.RestApiGet("/instances/a", {}, false));
  Json::Value body;
  body["Url"] = "https://example.invalid/";
  body["List"].append(1);
  ASSERT_TRUE(buffer.RestApiPut("/peers/p", body, false));
  ASSERT_TRUE(buffer.RestApiPut("/instances/a/metadata/4455", std::string("uuid"), false));
  ASSERT_TRUE(buffer.RestApiPut("/instances/a/metadata/1", nullptr, 0, false));
  // There is no POST route on metadata, so the call returns false, but it is still recorded, which
  // makes seven calls.
  EXPECT_FALSE(buffer.RestApiPost("/instances/a/metadata/1", std::string("x"), false));  // no such route
  ASSERT_TRUE(buffer.RestApiDelete("/instances/a", false));

  std::vector<FakeHost::HostRestCall> calls = host_.GetHostRestCalls();
  ASSERT_EQ(7u, calls.size());

  EXPECT_EQ(VelkarnPluginHttpMethod_Get, calls[0].method);
  EXPECT_TRUE(calls[0].throughPlugins);
  std::vector<std::pair<std::string, std::string>> sorted = {{"a-header", "1"}, {"b-header", "2"}};
  EXPECT_EQ(sorted, calls[0].headers);
  EXPECT_TRUE(calls[1].headers.empty());
  EXPECT_FALSE(calls[1].throughPlugins);

  EXPECT_EQ(VelkarnPluginHttpMethod_Put, calls[2].method);
  // A Json::Value body is written compact with its keys sorted; a std::string body is sent as raw
  // bytes.
  EXPECT_EQ("{\"List\":[1],\"Url\":\"https://example.invalid/\"}", calls[2].body);  // compact, one line
  EXPECT_EQ("uuid", calls[3].body);                                                 // raw, not JSON-quoted
  // A null pointer with size 0 sends an empty body.
  EXPECT_EQ("", calls[4].body);
  EXPECT_EQ(VelkarnPluginHttpMethod_Post, calls[5].method);
  EXPECT_EQ(VelkarnPluginHttpMethod_Delete, calls[6].method);
  EXPECT_EQ("/instances/a", calls[6].uri);
  // The DELETE really removed the instance from host_.
  EXPECT_FALSE(host_.HasInstance("a"));
}

TEST_F(MemoryBufferTest, ToJson)
{
  Json::Value value = "previous";
  MemoryBuffer empty;
  // An empty buffer throws InternalError and logs nothing.
  EXPECT_VELKARN_ERROR(Velkarn::ErrorCode_InternalError, empty.ToJson(value));
  EXPECT_TRUE(host_.GetLogs().empty());

  // Text after a complete JSON value counts as bad format: the error is logged and `value` keeps
  // its old content.
  AnswerEveryCall(VelkarnPluginErrorCode_Success, "{\"a\": 1} trailing");
  MemoryBuffer bad;
  ASSERT_TRUE(bad.RestApiGet("/anything", false));
  EXPECT_VELKARN_ERROR(Velkarn::ErrorCode_BadFileFormat, bad.ToJson(value));
  EXPECT_TRUE(host_.HasExactLog(VelkarnPluginLogSeverity_Error, "Cannot convert some memory buffer to JSON"));
  EXPECT_EQ("previous", value.asString());

  // The JSON reader throws, rather than fails, on nesting deeper than it
  // accepts: that must still come out as the documented bad-format error.
  AnswerEveryCall(VelkarnPluginErrorCode_Success, std::string(5000, '[') + std::string(5000, ']'));
  MemoryBuffer deep;
  ASSERT_TRUE(deep.RestApiGet("/anything", false));
  EXPECT_VELKARN_ERROR(Velkarn::ErrorCode_BadFileFormat, deep.ToJson(value));
  EXPECT_EQ("previous", value.asString());

  MemoryBuffer good;
  AnswerEveryCall(VelkarnPluginErrorCode_Success, "[1, 2, 3]");
  ASSERT_TRUE(good.RestApiGet("/anything", false));
  // A valid body replaces `value`, here with the three-element array.
  good.ToJson(value);
  EXPECT_EQ(3u, value.size());
}
