#include "Plugin/MetricsRestApi.h"
#include "Plugin/SynchronizationActivity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(SynchronizationActivity, ABucketHoldsTheDurationsUpToItsBoundIncluded)
{
  SynchronizationActivity activity;
  activity.RecordBatchSuccess(milliseconds(50));                       // exactly the first bound
  activity.RecordBatchSuccess(microseconds(50001));                    // just above it
  activity.RecordBatchFailure(milliseconds(60000), "refused", false);  // the last bound
  activity.RecordBatchSuccess(milliseconds(61000));                    // beyond every bound

  const SynchronizationActivity::Snapshot snapshot = activity.GetSnapshot();
  ASSERT_EQ(SynchronizationActivity::GetDurationBounds().size(), snapshot.durationBuckets.size());
  EXPECT_EQ((std::vector<uint64_t>{1, 2, 2, 2, 2, 2, 2, 2, 2, 3}), snapshot.durationBuckets);
  EXPECT_EQ(4u, snapshot.durationCount);
  EXPECT_NEAR(121.100001, snapshot.durationSumSeconds, 1e-9);

  const std::string text = FormatMetrics(MetricsReading{0, 0, 0, 0, snapshot});
  for (const char* line : {"zenbar_cloud_batch_duration_seconds_bucket{le=\"0.05\"} 1\n",
                           "zenbar_cloud_batch_duration_seconds_bucket{le=\"60\"} 3\n",
                           "zenbar_cloud_batch_duration_seconds_bucket{le=\"+Inf\"} 4\n",
                           "zenbar_cloud_batch_duration_seconds_count 4\n"})
  {
    EXPECT_NE(std::string::npos, text.find(line)) << line << text;
  }
}

TEST(SynchronizationActivity, TheDestinationIsUpAfterAnAnswerAndDownAfterNone)
{
  SynchronizationActivity activity;
  EXPECT_FALSE(activity.GetSnapshot().destinationUp);

  const struct
  {
    const char* what;
    void (*record)(SynchronizationActivity&);
    bool up;
    bool error;  // the reason becomes the last error
  } steps[] = {
      {"batch sent", [](SynchronizationActivity& a) { a.RecordBatchSuccess(milliseconds(1)); }, true, false},
      {"no answer",
       [](SynchronizationActivity& a) { a.RecordBatchFailure(milliseconds(1), "no answer", true); }, false,
       true},
      {"test passed", [](SynchronizationActivity& a) { a.RecordTestSuccess(); }, true, false},
      {"batch refused",
       [](SynchronizationActivity& a) { a.RecordBatchFailure(milliseconds(1), "refused", false); }, true,
       true},
      {"test timed out", [](SynchronizationActivity& a) { a.RecordTestFailure("timed out", true); }, false,
       true},
      {"test refused", [](SynchronizationActivity& a) { a.RecordTestFailure("credentials", false); }, true,
       true},
      {"transfer raised", [](SynchronizationActivity& a) { a.RecordBatchError("raised"); }, true, true},
  };
  std::string lastError;
  for (const auto& step : steps)
  {
    step.record(activity);
    const SynchronizationActivity::Snapshot snapshot = activity.GetSnapshot();
    EXPECT_EQ(step.up, snapshot.destinationUp) << step.what;
    if (step.error)
    {
      lastError = snapshot.lastErrorReason;
    }
    EXPECT_EQ(lastError, snapshot.lastErrorReason) << step.what;
  }
  EXPECT_EQ("raised", lastError);
}
