// The host's log lines: what a client can put into them is escaped and cut.

#include "Host/Logging/HostLog.h"

#include <gtest/gtest.h>


using namespace VelkarnHost;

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
