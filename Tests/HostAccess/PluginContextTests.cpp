/*
 * Tests the plugin-wide context, which the fixture stores once: any later SetGlobalContext call
 * throws and leaves it in place. It also tests the log functions, which forward to host_ at their
 * severity and swallow host failures.
 */
#include "HostAccess/HostServices.h"
#include "HostAccess/PluginContext.h"
#include "Tests/HostAccess/HostAccessFixture.h"

using namespace VelkarnPlugins;

class PluginContextTest : public HostAccessTest
{
};

TEST_F(PluginContextTest, ContextIsStoredOnceAndNeverReplaced)
{
  ASSERT_TRUE(HasGlobalContext());
  EXPECT_EQ(host_.GetContext(), GetGlobalContext());

  // A copy and the very same pointer are both refused with BadSequenceOfCalls, so a second set
  // fails whatever its value. Null is reported as NullPointer instead. The stored pointer never
  // changes.
  VelkarnPluginContext other = *host_.GetContext();
  EXPECT_VELKARN_ERROR(Velkarn::ErrorCode_BadSequenceOfCalls, SetGlobalContext(&other));
  EXPECT_VELKARN_ERROR(Velkarn::ErrorCode_BadSequenceOfCalls, SetGlobalContext(host_.GetContext()));
  EXPECT_VELKARN_ERROR(Velkarn::ErrorCode_NullPointer, SetGlobalContext(nullptr));
  EXPECT_EQ(host_.GetContext(), GetGlobalContext());
}

TEST_F(PluginContextTest, LogFunctionsWriteOneHostLineAtTheirSeverity)
{
  LogError("an error");
  LogWarning("a warning");
  LogInfo("some information");
  // A trace-level message yields no host line, which is why only three lines are expected.
  WriteHostLog(Velkarn::Logging::LogLevel_Trace, "never shown");

  std::vector<FakeHost::LogLine> logs = host_.GetLogs();
  ASSERT_EQ(3u, logs.size());
  EXPECT_EQ(VelkarnPluginLogSeverity_Error, logs[0].severity);
  EXPECT_EQ("an error", logs[0].message);
  EXPECT_EQ(VelkarnPluginLogSeverity_Warning, logs[1].severity);
  EXPECT_EQ("a warning", logs[1].message);
  EXPECT_EQ(VelkarnPluginLogSeverity_Info, logs[2].severity);
  EXPECT_EQ("some information", logs[2].message);
}

TEST_F(PluginContextTest, LoggingIgnoresAFailingHost)
{
  host_.FailService(VelkarnPluginService_WriteHostLog, VelkarnPluginErrorCode_InternalError);
  // A failing log service is swallowed: there is no exception and no line.
  EXPECT_NO_THROW(LogError("lost"));
  EXPECT_TRUE(host_.GetLogs().empty());
}
