// The host's log lines: what a client can put into them is escaped and cut,
// and refusals are counted instead of written one by one.

#include "Host/Logging/HostLog.h"
#include "Host/Sources/RefusalLog.h"
#include "Tests/Harness/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace VelkarnHost;

namespace
{
size_t CountOccurrences(const std::string& text, const std::string& part)
{
  size_t count = 0;
  for (size_t found = text.find(part); found != std::string::npos; found = text.find(part, found + 1))
  {
    count++;
  }
  return count;
}

// Sends this process's log to a fresh file, for the tests that read it.
class LogFile
{
public:
  LogFile() : path_(folder_.Child("host.log"))
  {
    std::string error;
    if (!SetLogFile(path_, error))
    {
      throw std::runtime_error(error);
    }
  }

  std::string Read() const { return TestHarness::ReadFileContent(path_); }

  // Polls until the log holds "text"; false after the timeout.
  bool WaitFor(const std::string& text, int timeoutMilliseconds = 10000) const
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    while (Read().find(text) == std::string::npos)
    {
      if (std::chrono::steady_clock::now() > deadline)
      {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

private:
  TestHarness::TemporaryDirectory folder_;
  std::string path_;
};
}  // namespace

TEST(HostLog, EscapesWhatCouldDriveATerminalOrForgeALine)
{
  const struct
  {
    std::string text;
    std::string written;
  } cases[] = {
      {"plain text, accents: \xC3\xA9t\xC3\xA9, CJK \xE6\x97\xA5, emoji \xF0\x9F\x98\x80",
       "plain text, accents: \xC3\xA9t\xC3\xA9, CJK \xE6\x97\xA5, emoji \xF0\x9F\x98\x80"},
      {"a\nE forged line\r\n", "a\\x0AE forged line\\x0D\\x0A"},
      {std::string("\x1B[2J\x07\x00\x7F\t", 8), "\\x1B[2J\\x07\\x00\\x7F\\x09"},
      {"C1 CSI \xC2\x9B"
       "31m, NEL \xC2\x85",
       "C1 CSI \\u009B31m, NEL \\u0085"},
      {"separators \xE2\x80\xA8 \xE2\x80\xA9, override \xE2\x80\xAE, isolate \xE2\x81\xA6",
       "separators \\u2028 \\u2029, override \\u202E, isolate \\u2066"},
      {"bad bytes \xFF\xFE, lone continuation \x80", "bad bytes \\xFF\\xFE, lone continuation \\x80"},
      {"overlong \xC0\xAF, surrogate \xED\xA0\x80, beyond U+10FFFF \xF4\x90\x80\x80",
       "overlong \\xC0\\xAF, surrogate \\xED\\xA0\\x80, beyond U+10FFFF \\xF4\\x90\\x80\\x80"},
      {"cut sequence at the end \xE6\x97", "cut sequence at the end \\xE6\\x97"},
  };
  for (const auto& item : cases)
  {
    EXPECT_EQ(item.written, EscapeLogText(item.text));
  }
}

TEST(HostLog, CutsLongTextAtACharacter)
{
  // 3 bytes a character: the limit falls inside one.
  std::string text;
  for (size_t i = 0; i < kMaximumLogText; i++)
  {
    text += "\xE6\x97\xA5";
  }
  const std::string written = EscapeLogText(text);
  const std::string ending = " bytes cut)";
  ASSERT_EQ(ending, written.substr(written.size() - ending.size()));
  const size_t kept = written.find("... (");
  ASSERT_NE(std::string::npos, kept);
  EXPECT_LE(kept, kMaximumLogText);
  EXPECT_EQ(0u, kept % 3) << "a character was split";
  EXPECT_EQ(std::to_string(text.size() - kept) + ending, written.substr(kept + 5));

  // Escapes count after escaping: a value of control bytes grows fourfold.
  const std::string controls(kMaximumLogText, '\x1B');
  const std::string escaped = EscapeLogText(controls);
  EXPECT_LE(escaped.size(), kMaximumLogText + 32);
  EXPECT_EQ(std::string::npos, escaped.find('\x1B'));

  EXPECT_EQ("short", CutLogValue("short"));
  const std::string value = CutLogValue(std::string(kMaximumLogValue + 10, 'u'));
  EXPECT_EQ(std::string(kMaximumLogValue, 'u') + "... (10 bytes cut)", value);
}

TEST(HostLog, RefusalsAreCountedPerAddressAndInterval)
{
  LogFile log;
  // Long enough for the bursts below to fall within one interval.
  const auto interval = std::chrono::seconds(1);
  {
    RefusalLog refusals(interval);
    for (int i = 0; i < 500; i++)
    {
      refusals.Refuse(LogSeverity_Warning, "127.0.0.1",
                      "Refused number " + std::to_string(i) + " from 127.0.0.1");
    }
    for (int i = 0; i < 3; i++)
    {
      refusals.Refuse(LogSeverity_Info, "::1", "Refused number " + std::to_string(i) + " from ::1");
    }
    // The first of each address is written at once (an info line only with
    // verbose logging, so not the one of ::1).
    const std::string first = log.Read();
    EXPECT_EQ(1u, CountOccurrences(first, "\n")) << first;
    EXPECT_NE(std::string::npos, first.find(" W Refused number 0 from 127.0.0.1\n")) << first;
    EnableVerboseLogging(true);

    // When the interval ends, the last refusal of each address is written
    // with the count of the others.
    ASSERT_TRUE(
        log.WaitFor("Refused number 499 from 127.0.0.1 (and 498 more from 127.0.0.1 in the last minute)"))
        << log.Read();
    ASSERT_TRUE(log.WaitFor(" I Refused number 2 from ::1 (and 1 more from ::1 in the last minute)"))
        << log.Read();

    // That line opened the next interval: a refusal within it is counted, and
    // the count alone is written by the flush at the end.
    refusals.Refuse(LogSeverity_Warning, "127.0.0.1", "Refused again from 127.0.0.1");
    refusals.Refuse(LogSeverity_Error, "127.0.0.1", "Refused at last from 127.0.0.1");
    EXPECT_EQ(std::string::npos, log.Read().find("Refused again"));
    refusals.Flush();
    EXPECT_NE(std::string::npos,
              log.Read().find(" E Refused at last from 127.0.0.1 (and 1 more from 127.0.0.1"))
        << log.Read();
    EXPECT_EQ(std::string::npos, log.Read().find("Refused again"));

    // After a flush, the next refusal is written at once.
    refusals.Refuse(LogSeverity_Warning, "127.0.0.1", "Refused after the flush");
    EXPECT_NE(std::string::npos, log.Read().find("Refused after the flush"));
  }
  const std::string all = log.Read();
  EXPECT_EQ(5u, CountOccurrences(all, "\n")) << all;
  EnableVerboseLogging(false);
}

TEST(HostLog, RefusalsFromManyAddressesShareOneCountBeyondTheLimit)
{
  LogFile log;
  {
    RefusalLog refusals(std::chrono::hours(1));
    const size_t addresses = RefusalLog::kMaximumAddresses + 500;
    for (size_t i = 0; i < addresses; i++)
    {
      const std::string address = "fd00::" + std::to_string(i);
      refusals.Refuse(LogSeverity_Warning, address, "Refused from " + address);
      refusals.Refuse(LogSeverity_Warning, address, "Refused again from " + address);
    }
    // One line per followed address, and one for all the others.
    EXPECT_EQ(RefusalLog::kMaximumAddresses + 1, CountOccurrences(log.Read(), "\n"));
  }
  const std::string all = log.Read();
  EXPECT_NE(std::string::npos, all.find("(and 998 more from other addresses in the last minute)"));
  EXPECT_EQ(2 * RefusalLog::kMaximumAddresses + 2, CountOccurrences(all, "\n"));
}
