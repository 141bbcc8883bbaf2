/*
 * Tests the Logging facility in two modes. In host mode, a RecordingHostContext receives each LOG
 * statement as one recorded pair of severity and text. In standalone mode, lines go to standard
 * error or a target file with a level letter, time, file and line. CerrCapture swaps the buffer of
 * std::cerr so the tests can read what standalone mode prints. The logging switches are global, so
 * the StandaloneLogging fixture resets them before and after each of its tests, which keeps one
 * test's settings out of the next.
 */
#include "VelkarnFramework/Sources/Logging.h"

#include "Tests/VelkarnFramework/RecordingHostContext.h"

#include <boost/filesystem.hpp>
#include <boost/regex.hpp>
#include <boost/thread/thread.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <set>

using namespace Velkarn;
using VelkarnFrameworkTests::RecordingHostContext;

namespace
{
// The complaint printed to standard error when a message is logged with no standalone set-up in
// place; the tests compare against it exactly.
const char kFinalizedLine[] = "ERROR: Trying to log a message after the finalization of the logging engine\n";

// Redirects the standard error stream into a string while it lives.
class CerrCapture
{
public:
  // cerr.rdbuf returns the old buffer while installing the new one. captured_ is declared before
  // previous_, so it is built first and can be used in this initializer.
  CerrCapture() : previous_(std::cerr.rdbuf(captured_.rdbuf())) {}
  // The destructor body runs before captured_ is destroyed, so std::cerr is never left pointing at
  // a dead buffer.
  ~CerrCapture() { std::cerr.rdbuf(previous_); }

  std::string GetText() const { return captured_.str(); }

private:
  std::stringstream captured_;
  std::streambuf* previous_;
};

// Standalone mode with the switches as found at load, whatever a test did.
class StandaloneLogging : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // A null context puts logging back into standalone mode.
    Logging::InitializePluginContext(nullptr);
    Logging::EnableInfoLevel(false);
  }

  void TearDown() override
  {
    // Finalize undoes any Initialize a test made, so the next test starts without set-up.
    Logging::Finalize();
    Logging::EnableInfoLevel(false);
  }
};
}  // namespace

TEST(HostLogging, StatementBecomesOneHostLineWithoutPrefixOrNewline)
{
  RecordingHostContext host;

  // Three insertions in one statement arrive as a single host line, "a1b".
  LOG(WARNING) << "a" << 1 << "b";

  const std::vector<RecordingHostContext::Line> lines = host.GetLines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(VelkarnPluginLogSeverity_Warning, lines[0].first);
  EXPECT_EQ("a1b", lines[0].second);
  EXPECT_EQ(0, host.GetUnexpectedCalls());
}

TEST(HostLogging, LevelsMapToHostSeveritiesAndTraceIsDropped)
{
  RecordingHostContext host;
  // Even with the info switch off, the info line below reaches the host, while the trace line is
  // dropped.
  Logging::EnableInfoLevel(false);  // the host filters info lines itself

  LOG(ERROR) << "e";
  LOG(TRACE) << "t";
  LOG(INFO) << "i";
  LOG(WARNING) << "w";

  const std::vector<RecordingHostContext::Line> expected = {
      {VelkarnPluginLogSeverity_Error, "e"},
      {VelkarnPluginLogSeverity_Info, "i"},
      {VelkarnPluginLogSeverity_Warning, "w"},
  };
  // Vector equality also checks the order of the lines.
  EXPECT_EQ(expected, host.GetLines());
}

TEST(HostLogging, HostModeDiscardsTheStandaloneStreams)
{
  // Initialize runs before the host context exists. Once that context is destroyed, error lines
  // produce only the complaint, so the earlier set-up has not survived.
  Logging::Initialize();
  {
    RecordingHostContext host;
  }

  // Back in standalone mode, the streams set up before are gone.
  CerrCapture capture;
  LOG(ERROR) << "lost";
  EXPECT_EQ(kFinalizedLine, capture.GetText());
}

// 4 threads each log 200 statements, which gives 800 lines.
TEST(HostLogging, ConcurrentStatementsNeverMixWithinALine)
{
  RecordingHostContext host;

  const int threadCount = 4;
  const int statementsPerThread = 200;

  boost::thread_group threads;
  for (int t = 0; t < threadCount; t++)
  {
    threads.create_thread(
        [t]()
        {
          for (int i = 0; i < statementsPerThread; i++)
          {
            LOG(INFO) << "thread " << t << " statement " << i << " end";
          }
        });
  }
  threads.join_all();

  std::set<std::string> expected;
  for (int t = 0; t < threadCount; t++)
  {
    for (int i = 0; i < statementsPerThread; i++)
    {
      expected.insert("thread " + std::to_string(t) + " statement " + std::to_string(i) + " end");
    }
  }

  std::set<std::string> received;
  for (const auto& line : host.GetLines())
  {
    received.insert(line.second);
  }

  // The count must match exactly, so no line was lost or split in two.
  EXPECT_EQ(static_cast<size_t>(threadCount * statementsPerThread), host.GetLines().size());
  // A line mixing two statements would not appear in expected, so set equality shows that each
  // text arrived whole.
  EXPECT_EQ(expected, received);
}

TEST_F(StandaloneLogging, WithoutSetUpErrorsAndWarningsAreLostWithOneComplaint)
{
  CerrCapture capture;
  LOG(ERROR) << "first";
  LOG(WARNING) << "second";
  LOG(INFO) << "filtered before anything";  // info is off
  LOG(TRACE) << "filtered too";

  // The error and warning lines each produce one complaint, while the info and trace lines produce
  // nothing.
  EXPECT_EQ(std::string(kFinalizedLine) + kFinalizedLine, capture.GetText());
}

TEST_F(StandaloneLogging, LineHasLevelLetterTimeFileAndLine)
{
  Logging::Initialize();

  CerrCapture capture;
  // Must stay on the line just above the LOG statement, because the regular expression expects
  // that line number.
  const int line = __LINE__ + 1;
  LOG(WARNING) << "hello " << 42;

  // The month, day, hour, minute, second and six digits of microseconds are followed by the base
  // file name, the line number and "] ".
  const boost::regex expected("W(\\d\\d)(\\d\\d) (\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d{6}) LoggingTests\\.cpp:" +
                              std::to_string(line) + "\\] hello 42\n");
  boost::smatch match;
  const std::string text = capture.GetText();
  ASSERT_TRUE(boost::regex_match(text, match, expected)) << text;
  // The month must lie within 1 to 12.
  EXPECT_GE(std::stoi(match[1]), 1);
  EXPECT_LE(std::stoi(match[1]), 12);
  // The hour must not exceed 23.
  EXPECT_LE(std::stoi(match[3]), 23);
}

TEST_F(StandaloneLogging, LevelSwitchesFilterInfoAndTrace)
{
  Logging::Initialize();
  CerrCapture capture;

  LOG(INFO) << "info off";
  LOG(TRACE) << "trace off";
  EXPECT_EQ("", capture.GetText());

  Logging::EnableInfoLevel(true);
  LOG(INFO) << "info on";
  LOG(TRACE) << "trace still off";
  Logging::EnableTraceLevel(true);
  LOG(TRACE) << "trace on";

  const std::string text = capture.GetText();
  // Only "info on" and "trace on" are printed, in that order. The trace line sent while only info
  // was on does not appear.
  EXPECT_TRUE(boost::regex_match(text, boost::regex("I[^\n]*\\] info on\nT[^\n]*\\] trace on\n"))) << text;
}

// Turning trace on also turns info on, turning info off also turns trace off, and turning trace
// off leaves info as it was.
TEST_F(StandaloneLogging, SwitchingTraceOnTurnsInfoOnAndInfoOffTurnsTraceOff)
{
  EXPECT_FALSE(Logging::IsInfoLevelEnabled());
  EXPECT_FALSE(Logging::IsTraceLevelEnabled());

  Logging::EnableTraceLevel(true);
  EXPECT_TRUE(Logging::IsInfoLevelEnabled());
  EXPECT_TRUE(Logging::IsTraceLevelEnabled());

  Logging::EnableTraceLevel(false);
  EXPECT_TRUE(Logging::IsInfoLevelEnabled());
  EXPECT_FALSE(Logging::IsTraceLevelEnabled());

  Logging::EnableTraceLevel(true);
  Logging::EnableInfoLevel(false);
  EXPECT_FALSE(Logging::IsInfoLevelEnabled());
  EXPECT_FALSE(Logging::IsTraceLevelEnabled());
}

TEST_F(StandaloneLogging, TargetFileReceivesTheLines)
{
  const boost::filesystem::path path = boost::filesystem::temp_directory_path() /
                                       boost::filesystem::unique_path("framework-log-%%%%-%%%%.log");

  Logging::Initialize();
  // The target file is set after Initialize.
  Logging::SetTargetFile(path.string());
  LOG(ERROR) << "to the file";
  // The file is read only after Finalize.
  Logging::Finalize();

  std::ifstream file(path.string());
  std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  boost::filesystem::remove(path);

  EXPECT_TRUE(boost::regex_match(content, boost::regex("E[^\n]*\\] to the file\n"))) << content;
}
