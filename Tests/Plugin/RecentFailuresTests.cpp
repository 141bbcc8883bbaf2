/*
 * Checks RecentFailures, a bounded list of failed instances with one row per instance ID, newest
 * first. Add creates or refreshes a row, counting attempts and keeping the last reason; Remove
 * drops one row; Format, FormatCsv and ListInstanceIds render the rows. Save hands a document to
 * its callback only when the rows differ from what was last saved or loaded. Load either restores
 * such a document whole or refuses it and keeps the current rows.
 */
#include "Plugin/RecentFailures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
Json::Value Listed(const RecentFailures& failures)
{
  Json::Value listed;
  failures.Format(listed);
  return listed;
}
}  // namespace

TEST(RecentFailuresTest, OneRowPerInstanceNewestFailureFirstBounded)
{
  // With room for three rows, the two oldest of the five failures, id-0 and id-1, are dropped.
  RecentFailures failures(3);
  for (int i = 0; i < 5; i++)
  {
    failures.Add("id-" + std::to_string(i), "1.2." + std::to_string(i), "reason " + std::to_string(i),
                 1700000000 + i);
  }

  Json::Value listed = Listed(failures);
  ASSERT_EQ(3u, listed.size());
  EXPECT_EQ("id-4", listed[0]["ID"].asString());
  EXPECT_EQ("1.2.4", listed[0]["SOPInstanceUID"].asString());
  EXPECT_EQ("reason 4", listed[0]["Reason"].asString());
  // The time, 1700000004 seconds, is written in UTC to the second with a "Z" suffix.
  EXPECT_EQ("2023-11-14T22:13:24Z", listed[0]["Time"].asString());
  EXPECT_EQ(1u, listed[0]["Attempts"].asUInt64());
  EXPECT_EQ("id-2", listed[2]["ID"].asString());

  // Another failure of a listed instance: the same row, one more attempt,
  // the last reason, moved to the top; an unreadable instance keeps its UID.
  failures.Add("id-2", "", "unreadable", 1700000100);
  listed = Listed(failures);
  ASSERT_EQ(3u, listed.size());
  EXPECT_EQ("id-2", listed[0]["ID"].asString());
  EXPECT_EQ("1.2.2", listed[0]["SOPInstanceUID"].asString());
  EXPECT_EQ("unreadable", listed[0]["Reason"].asString());
  EXPECT_EQ(2u, listed[0]["Attempts"].asUInt64());
  // Moving id-2 up changes no count, so id-3 is now last and nothing is dropped.
  EXPECT_EQ("id-3", listed[2]["ID"].asString());

  // Delivered or deleted: the row goes, and only that one.
  EXPECT_TRUE(failures.Remove("id-4"));
  // Remove reports whether a row was there, so a second removal of the same ID gives false.
  EXPECT_FALSE(failures.Remove("id-4"));
  EXPECT_EQ((std::vector<std::string>{"id-2", "id-3"}), failures.ListInstanceIds());
  EXPECT_FALSE(failures.Contains("id-4"));
}

TEST(RecentFailuresTest, KeptAcrossRestartsAndWrittenOnlyWhenChanged)
{
  RecentFailures failures;
  failures.Add("a", "1.2.1", "HTTP status 413", 1700000000);
  failures.Add("b", "1.2.2", "refused", 1700000060);
  failures.Add("a", "1.2.1", "HTTP status 413", 1700000120);

  std::vector<std::string> written;
  const auto write = [&written](const std::string& document) { written.push_back(document); };
  failures.Save(write);
  // The second Save finds nothing changed and does not call write.
  failures.Save(write);
  ASSERT_EQ(1u, written.size()) << "nothing changed in between";

  RecentFailures restarted;
  ASSERT_TRUE(restarted.Load(written[0]));
  EXPECT_EQ(Listed(failures), Listed(restarted));
  restarted.Save(write);
  EXPECT_EQ(1u, written.size()) << "what was read needs no writing";

  restarted.Remove("b");
  restarted.Save(write);
  ASSERT_EQ(2u, written.size());
  RecentFailures again;
  ASSERT_TRUE(again.Load(written[1]));
  EXPECT_EQ((std::vector<std::string>{"a"}), again.ListInstanceIds());
  // Attempts survive a save and a load.
  EXPECT_EQ(2u, Listed(again)[0]["Attempts"].asUInt64());

  // A document of another shape leaves the rows as they were.
  for (const char* bad : {"", "[]", "{}", "{\"Failures\": [{\"ID\": 5}]}", "{\"Failures\": [{}]}",
                          "{\"Failures\": [{\"ID\": \"x\", \"SOPInstanceUID\": \"\", \"Reason\": \"\", "
                          "\"Time\": \"now\", \"Attempts\": 1}]}"})
  {
    // Each of these is refused as a whole, the last for a time not in the written format, and none
    // of its rows is taken.
    EXPECT_FALSE(again.Load(bad)) << bad;
    EXPECT_EQ((std::vector<std::string>{"a"}), again.ListInstanceIds()) << bad;
  }
}

// Rows come newest first, every field is quoted with inner quotes doubled, lines end with "\r\n",
// and a reason starting with "=" gets a leading apostrophe.
TEST(RecentFailuresTest, CsvQuotesEveryFieldAndDefusesFormulas)
{
  RecentFailures failures;
  failures.Add("id-1", "1.2.3", "=HYPERLINK(\"http://x\")", 1700000000);
  failures.Add("id-2", "1.2.4", "HTTP status 413, \"too large\"", 1700000060);
  EXPECT_EQ(
      "ID,SOPInstanceUID,Reason,Time,Attempts\r\n"
      "\"id-2\",\"1.2.4\",\"HTTP status 413, \"\"too large\"\"\",\"2023-11-14T22:14:20Z\",\"1\"\r\n"
      "\"id-1\",\"1.2.3\",\"'=HYPERLINK(\"\"http://x\"\")\",\"2023-11-14T22:13:20Z\",\"1\"\r\n",
      failures.FormatCsv());
}
