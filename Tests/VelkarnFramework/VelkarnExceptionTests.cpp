/*
 * Checks how VelkarnException maps an error code to its HTTP status and description, keeps
 * optional details, and writes at most one Error log line, only when built with details and the
 * log flag set. RecordingHostContext captures that log output.
 */
#include "VelkarnFramework/Sources/VelkarnException.h"

#include "Tests/VelkarnFramework/RecordingHostContext.h"

#include <gtest/gtest.h>

using namespace Velkarn;
using VelkarnFrameworkTests::RecordingHostContext;

TEST(VelkarnException, CodeAloneHasNoDetailsAndLogsNothing)
{
  RecordingHostContext host;

  const VelkarnException e(ErrorCode_InexistentItem);
  EXPECT_EQ(ErrorCode_InexistentItem, e.GetErrorCode());
  EXPECT_EQ(HttpStatus_404_NotFound, e.GetHttpStatus());
  EXPECT_STREQ("Accessing an inexistent item", e.What());
  EXPECT_FALSE(e.HasDetails());
  EXPECT_STREQ("", e.GetDetails());
  // Without details, nothing is logged, even while a host context is installed.
  EXPECT_TRUE(host.GetLines().empty());
}

TEST(VelkarnException, DetailsWithLogFlagWriteOneErrorLineWhenBuilt)
{
  RecordingHostContext host;

  try
  {
    throw VelkarnException(ErrorCode_ParameterOutOfRange, "Unknown destination: nowhere", true);
  }
  catch (const VelkarnException& e)
  {
    // Copying and rethrowing the exception must not log again.
    const VelkarnException copy = e;
    EXPECT_EQ(ErrorCode_ParameterOutOfRange, copy.GetErrorCode());
    EXPECT_EQ(HttpStatus_400_BadRequest, copy.GetHttpStatus());
    EXPECT_TRUE(copy.HasDetails());
    EXPECT_STREQ("Unknown destination: nowhere", copy.GetDetails());
  }

  // The copy in the catch block added nothing: one line in total, the error description followed
  // by the details.
  const std::vector<RecordingHostContext::Line> lines = host.GetLines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(VelkarnPluginLogSeverity_Error, lines[0].first);
  EXPECT_EQ("Parameter out of range: Unknown destination: nowhere", lines[0].second);
}

TEST(VelkarnException, DetailsWithoutLogFlagAreKeptButNotLogged)
{
  RecordingHostContext host;

  const VelkarnException e(ErrorCode_InexistentFile, "File not found: /nowhere", false);
  EXPECT_TRUE(e.HasDetails());
  EXPECT_STREQ("File not found: /nowhere", e.GetDetails());
  EXPECT_STREQ("Inexistent file", e.What());
  EXPECT_TRUE(host.GetLines().empty());
}

TEST(VelkarnException, PluginCodesAreInternalServerErrors)
{
  // The test requires this raw code value to give status 500 and the plug-in description.
  const VelkarnException e(static_cast<ErrorCode>(1000001));
  EXPECT_EQ(HttpStatus_500_InternalServerError, e.GetHttpStatus());
  EXPECT_STREQ("Error encountered within some plugin", e.What());
}
