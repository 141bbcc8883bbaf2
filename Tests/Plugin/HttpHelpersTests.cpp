/*
 * Covers three HTTP helpers: RemoveTrailingSlashes on plain strings, and AddHttpHeaders and
 * ExecuteHttpClient against a fake host that records the request and returns a scripted answer.
 * ExecuteHttpClient must report success only when the host call succeeds and the body parses as
 * JSON, and it must not throw.
 */
#include "Plugin/HttpHelpers.h"

#include "Tests/FakeHost/FakeHostInstall.h"
#include "Tests/Plugin/TransferClientTesting.h"

#include <gtest/gtest.h>

using namespace TransferClientTesting;

namespace
{
TEST(RemoveTrailingSlashes, DropsEveryTrailingSlashAndNothingElse)
{
  // Only '/' characters at the very end are removed, all of them. Slashes elsewhere stay, a
  // trailing space or backslash stops the trimming, and a string of slashes becomes empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://a.example/path///", "https://a.example/path"},
      {"https://a.example/path/", "https://a.example/path"},
      {"https://a.example/path", "https://a.example/path"},
      {"https://a.example//path//x", "https://a.example//path//x"},
      {"///", ""},
      {"/", ""},
      {"", ""},
      {"/a/", "/a"},
      {"a/ ", "a/ "},
      {"a\\", "a\\"},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.second, RemoveTrailingSlashes(c.first)) << c.first;
  }
}

class HttpHelpersTest : public ::testing::Test
{
protected:
  void SetUp() override { host_ = &InstallFakeHost(); }

  FakeHost& Host() { return *host_; }

private:
  FakeHost* host_ = nullptr;
};

TEST_F(HttpHelpersTest, AddHttpHeadersReplacesOnlyTheExactSameName)
{
  Host().SetRemoteHttpAnswer(Answer("{}"));

  VelkarnPlugins::HttpClient client;
  client.SetUrl("http://remote/");
  client.AddHeader("Expect", "");
  client.AddHeader("Accept", "application/dicom+json");
  // Names compare case-sensitively: "Accept" replaces the existing value, while "expect" is added
  // beside "Expect".
  AddHttpHeaders(client, {{"expect", "100-continue"}, {"Accept", "*/*"}, {"X-Site", "north"}});

  Json::Value answer;
  ASSERT_TRUE(ExecuteHttpClient(answer, client));
  // Names are in byte order, uppercase before lowercase, not in the order the headers were added.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Accept", "*/*"}, {"Expect", ""}, {"X-Site", "north"}, {"expect", "100-continue"}};
  EXPECT_EQ(expected, Host().GetRemoteHttpRequests().at(0).headers);
}

TEST_F(HttpHelpersTest, ExecuteHttpClientTellsWhetherAJsonAnswerCameBack)
{
  struct Case
  {
    FakeHost::RemoteHttpAnswer answer;
    bool received;
    std::string json;  // the parsed answer
  };

  FakeHost::RemoteHttpAnswer malformedHeaders = Answer("{}");
  malformedHeaders.rawHeaders = "{";
  FakeHost::RemoteHttpAnswer failureWithBody = FailedAnswer(VelkarnPluginErrorCode_InexistentItem);
  failureWithBody.body = "{\"Message\": \"not found\"}";
  failureWithBody.fillBuffersOnError = true;
  FakeHost::RemoteHttpAnswer errorStatus = Answer("{\"error\": 1}");
  errorStatus.status = 404;  // the status is not examined: only the host's code

  // A JSON answer with an error status still counts as received, comments in JSON are accepted and
  // any JSON value is fine. A host failure counts as not received even when it filled a body.
  std::vector<Case> cases = {
      {Answer(R"({"a": [1, 2]})"), true, R"({"a":[1,2]})"},
      {Answer(R"("just a string")"), true, R"("just a string")"},
      {Answer("/* comments are accepted */ [true]"), true, "[true]"},
      {errorStatus, true, R"({"error":1})"},
      {FailedAnswer(), false, ""},
      {failureWithBody, false, ""},
      {malformedHeaders, false, ""},
  };
  // Every unreadable body must give false rather than an exception.
  for (const std::string& body : UnreadableBodies())
  {
    cases.push_back({Answer(body), false, ""});
  }

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.answer.body.substr(0, 40));
    Host().SetRemoteHttpAnswer(c.answer);
    VelkarnPlugins::HttpClient client;
    client.SetUrl("http://remote/");

    Json::Value answer;
    // Starting from the opposite value shows that the call really assigned its result.
    bool received = !c.received;
    EXPECT_NO_THROW(received = ExecuteHttpClient(answer, client));
    EXPECT_EQ(c.received, received);
    if (c.received)
    {
      EXPECT_EQ(ParseJson(c.json), answer);
    }
  }
}
}  // namespace
