// Before the host hands over its context, every call that needs the host
// fails with "bad sequence of calls" and the log functions stay silent. This
// executable never stores a context.
#include "HostAccess/HostServices.h"
#include "HostAccess/HttpClient.h"
#include "HostAccess/MemoryBuffer.h"
#include "HostAccess/MinimalVersion.h"
#include "HostAccess/PluginContext.h"
#include "HostAccess/RestAnswers.h"
#include "HostAccess/RestApi.h"
#include "HostAccess/VelkarnConfiguration.h"
#include "HostAccess/VelkarnString.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <gtest/gtest.h>

#include <functional>

using namespace VelkarnPlugins;

TEST(WithoutContext, EveryHostCallFailsWithBadSequenceOfCalls)
{
  ASSERT_FALSE(HasGlobalContext());

  Json::Value json;
  std::string text;
  VelkarnString string;
  MemoryBuffer buffer;
  HttpClient client;

  const std::function<void()> calls[] = {
      [] { GetGlobalContext(); },
      [] { ReportMinimalVelkarnVersion(1, 4, 2); },
      [&] { RestApiGet(json, "/instances", false); },
      [&] { RestApiGetString(text, "/instances", false); },
      [&] { RestApiPut(json, "/x", Json::Value(), false); },
      [&] { RestApiDelete("/x", false); },
      [&] { buffer.RestApiGet("/x", false); },
      [&] { client.Execute(); },
      [] { VelkarnConfiguration configuration; },
      [&] { ReadGlobalProperty(string, 1, ""); },
      [] { (void)WriteGlobalProperty(1, ""); },  // throws: no code to look at
      [] { (void)SetPluginInfo("p", PluginInfo_Description, "d"); },
      [] { AnswerString("ok", "text/plain", nullptr); },
      [] { AnswerJson(Json::Value(), nullptr); },
      [] { AnswerHttpError(404, nullptr); },
      [] { AnswerMethodNotAllowed(nullptr, "GET"); },
  };

  for (size_t i = 0; i < sizeof(calls) / sizeof(calls[0]); i++)
  {
    try
    {
      calls[i]();
      ADD_FAILURE() << "call " << i << " did not fail";
    }
    catch (const Velkarn::VelkarnException& e)
    {
      EXPECT_EQ(Velkarn::ErrorCode_BadSequenceOfCalls, e.GetErrorCode()) << "call " << i;
    }
  }
}

TEST(WithoutContext, CallsThatNeedNoHostDoNotFail)
{
  ASSERT_FALSE(HasGlobalContext());
  EXPECT_NO_THROW(LogError("lost"));
  EXPECT_NO_THROW(LogWarning("lost"));
  EXPECT_NO_THROW(LogInfo("lost"));
  EXPECT_FALSE(CheckMinimalVelkarnVersion(0, 0, 0));

  VelkarnConfiguration empty(false);
  EXPECT_TRUE(empty.GetJson().isObject());

  VelkarnString string;
  EXPECT_NO_THROW(string.Clear());  // nothing to release
  MemoryBuffer buffer;
  EXPECT_NO_THROW(buffer.Clear());

  try
  {
    SetGlobalContext(nullptr);
    ADD_FAILURE() << "a null context was accepted";
  }
  catch (const Velkarn::VelkarnException& e)
  {
    EXPECT_EQ(Velkarn::ErrorCode_NullPointer, e.GetErrorCode());
  }
  EXPECT_FALSE(HasGlobalContext());
}
