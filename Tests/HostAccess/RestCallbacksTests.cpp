/*
 * Tests how plugin REST handlers are wrapped. Internals::Protect<F> makes F a C callback and turns
 * every exception into an error code and HTTP status. RegisterRestCallback registers a route with
 * host_, whose regex groups reach the handler. The Answer* helpers write the answer.
 * host_.CallHandler runs a callback directly, while CallRoute goes through the registered routes;
 * both return the recorded answer. Each namespace-scope function below exists to throw one kind of
 * exception or to produce one kind of answer.
 */
#include "HostAccess/RestAnswers.h"
#include "HostAccess/RestCallbacks.h"
#include "Tests/HostAccess/HostAccessFixture.h"

#include <json/reader.h>
#include <boost/lexical_cast.hpp>

#include <memory>

#include <stdexcept>

using namespace VelkarnPlugins;

namespace
{
void ThrowParameterOutOfRange(VelkarnPluginRestOutput*, const std::string&, const VelkarnPluginHttpRequest*)
{
  throw Velkarn::VelkarnException(Velkarn::ErrorCode_ParameterOutOfRange);
}

void ThrowPluginCode(VelkarnPluginRestOutput*, const std::string&, const VelkarnPluginHttpRequest*)
{
  throw Velkarn::VelkarnException(static_cast<Velkarn::ErrorCode>(1000042));
}

void ThrowBadLexicalCast(VelkarnPluginRestOutput*, const std::string&, const VelkarnPluginHttpRequest*)
{
  // Throws boost::bad_lexical_cast, which Protect maps to its own code.
  boost::lexical_cast<int>("not a number");
}

void ThrowStandardException(VelkarnPluginRestOutput*, const std::string&, const VelkarnPluginHttpRequest*)
{
  throw std::runtime_error("boom");
}

void ThrowInteger(VelkarnPluginRestOutput*, const std::string&, const VelkarnPluginHttpRequest*)
{
  throw 42;
}

// Echoes the URI and every regex group in order, so the route test can check what the host passed.
void EchoGroupsAsJson(VelkarnPluginRestOutput* output, const std::string& url,
                      const VelkarnPluginHttpRequest* request)
{
  Json::Value answer;
  answer["url"] = url;
  for (uint32_t i = 0; i < request->groupsCount; i++)
  {
    answer["groups"].append(request->groups[i]);
  }
  AnswerJson(answer, output);
}
}  // namespace

class RestCallbacksTest : public HostAccessTest
{
};

TEST_F(RestCallbacksTest, ProtectTurnsEveryExceptionIntoACode)
{
  struct Case
  {
    VelkarnPluginRestCallback callback;
    int code;
    uint16_t httpStatus;
  };
  // Velkarn exceptions keep their code, including the plugin code 1000042. bad_lexical_cast
  // becomes 15 with HTTP 400. A standard exception or a thrown int becomes 1 with HTTP 500.
  const Case cases[] = {
      {Internals::Protect<EchoGroupsAsJson>, 0, 200},
      {Internals::Protect<ThrowParameterOutOfRange>, 3, 400},
      {Internals::Protect<ThrowPluginCode>, 1000042, 500},
      {Internals::Protect<ThrowBadLexicalCast>, 15, 400},
      {Internals::Protect<ThrowStandardException>, 1, 500},
      {Internals::Protect<ThrowInteger>, 1, 500},
  };

  for (const Case& c : cases)
  {
    FakeHost::RestAnswer answer = host_.CallHandler(c.callback, VelkarnPluginHttpMethod_Get, "/x");
    EXPECT_EQ(c.code, answer.code);
    EXPECT_EQ(c.httpStatus, answer.GetHttpStatus());
  }
  EXPECT_TRUE(host_.GetLogs().empty());  // the guard itself logs nothing
}

TEST_F(RestCallbacksTest, RegisteredRouteGetsUriAndGroups)
{
  // The pattern has two groups, which arrive as groups[0] and groups[1].
  RegisterRestCallback<EchoGroupsAsJson>("/plugins/test/([a-z]+)/(.*)");
  ASSERT_EQ(1u, host_.GetRoutes().size());

  FakeHost::RestAnswer answer = host_.CallRoute(VelkarnPluginHttpMethod_Get, "/plugins/test/abc/d/e");
  ASSERT_TRUE(answer.routeFound);
  EXPECT_EQ(0, answer.code);
  EXPECT_EQ("application/json", answer.mimeType);
  // AnswerJson writes styled JSON, hence the newline and the three-space indent before "url".
  EXPECT_NE(std::string::npos, answer.body.find("\n   \"url\" : \"/plugins/test/abc/d/e\""));  // styled

  Json::Value parsed;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // The answer is read with jsoncpp's own reader, so this check does not depend on JsonText.
  ASSERT_TRUE(reader->parse(answer.body.data(), answer.body.data() + answer.body.size(), &parsed, nullptr));
  ASSERT_EQ(2u, parsed["groups"].size());
  EXPECT_EQ("abc", parsed["groups"][0].asString());
  // The greedy ".*" group keeps its slash: "d/e".
  EXPECT_EQ("d/e", parsed["groups"][1].asString());
}

TEST_F(RestCallbacksTest, RefusedRegistrationThrows)
{
  host_.FailService(VelkarnPluginService_RegisterRoute, VelkarnPluginErrorCode_ParameterOutOfRange);
  // The refusal is rethrown with the host's code and logged with the route, and no route is kept.
  EXPECT_VELKARN_ERROR(Velkarn::ErrorCode_ParameterOutOfRange, RegisterRestCallback<EchoGroupsAsJson>("/x("));
  EXPECT_TRUE(host_.HasExactLog(VelkarnPluginLogSeverity_Error,
                                "Parameter out of range: Cannot register the REST route /x("));
  EXPECT_TRUE(host_.GetRoutes().empty());
}

namespace
{
void AnswerWithHelpers(VelkarnPluginRestOutput* output, const std::string& url,
                       const VelkarnPluginHttpRequest*)
{
  if (url == "/string")
  {
    // AnswerString sends the body with the given MIME type, AnswerHttpError sends a bare status,
    // and AnswerMethodNotAllowed refuses with the list of allowed methods.
    AnswerString("ok", "text/plain", output);
  }
  else if (url == "/error")
  {
    AnswerHttpError(403, output);
  }
  else
  {
    AnswerMethodNotAllowed(output, "POST");
  }
}
}  // namespace

TEST_F(RestCallbacksTest, AnswerHelpers)
{
  VelkarnPluginRestCallback handler = Internals::Protect<AnswerWithHelpers>;

  FakeHost::RestAnswer text = host_.CallHandler(handler, VelkarnPluginHttpMethod_Get, "/string");
  EXPECT_EQ("ok", text.body);
  EXPECT_EQ("text/plain", text.mimeType);

  FakeHost::RestAnswer error = host_.CallHandler(handler, VelkarnPluginHttpMethod_Get, "/error");
  EXPECT_EQ(FakeHost::RestAnswer::Kind_Status, error.kind);
  EXPECT_EQ(403, error.status);

  FakeHost::RestAnswer refused = host_.CallHandler(handler, VelkarnPluginHttpMethod_Get, "/other");
  EXPECT_EQ(FakeHost::RestAnswer::Kind_Refused, refused.kind);
  EXPECT_EQ("POST", refused.allowedMethods);
}
