/*
 * Unit tests of SynchronizationActivity, which turns batch and connection-test outcomes into a
 * Snapshot. The Snapshot holds a cumulative histogram of batch durations, whether the destination
 * is up, the last error reason, whether a success was seen and whether the current attempt is a
 * retry. The histogram is also checked as text produced by FormatMetrics.
 */
#include "Plugin/MetricsRestApi.h"
#include "Plugin/SynchronizationActivity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Bounds are inclusive and buckets are cumulative. 50 ms falls in the first bucket, 50.001 ms
// counts only from the second, 60 s falls in the last, and 61 s falls in none and counts only
// toward the total. The sum is 0.05 + 0.050001 + 60 + 61 = 121.100001 seconds.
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

  // The +Inf line repeats the total count, 4, which includes the duration beyond every bound.
  const std::string text = FormatMetrics(MetricsReading{0, 0, 0, 0, snapshot});
  for (const char* line : {"zenbar_cloud_batch_duration_seconds_bucket{le=\"0.05\"} 1\n",
                           "zenbar_cloud_batch_duration_seconds_bucket{le=\"60\"} 3\n",
                           "zenbar_cloud_batch_duration_seconds_bucket{le=\"+Inf\"} 4\n",
                           "zenbar_cloud_batch_duration_seconds_count 4\n"})
  {
    EXPECT_NE(std::string::npos, text.find(line)) << line << text;
  }
}

// A batch or test that got an answer, even a refusal, marks the destination up; only an unanswered
// one (last argument true) marks it down. Only batch outcomes set the last error reason, and a new
// destination starts down.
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
      // A failed test is the test's answer, not a failed synchronization.
      {"test timed out", [](SynchronizationActivity& a) { a.RecordTestFailure(true); }, false, false},
      {"test refused", [](SynchronizationActivity& a) { a.RecordTestFailure(false); }, true, false},
      {"transfer raised", [](SynchronizationActivity& a) { a.RecordBatchError("raised"); }, true, true},
  };
  // Holds the reason of the latest erroring step, so steps that set none can check that it is
  // unchanged.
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

// Once an attempt finds the destination unreachable, every attempt after it
// is a retry, held back or on the wire, until one delivers something.
TEST(SynchronizationActivity, AttemptsAfterAnUnreachableDestinationAreRetriesUntilADelivery)
{
  // A snapshot reports a retry based on whether an earlier attempt found the destination
  // unreachable, not on the result of the attempt under way.
  SynchronizationActivity activity;
  const auto retrying = [&activity] { return activity.GetSnapshot().IsRetrying(); };

  activity.StartSending(3);
  EXPECT_FALSE(retrying()) << "the first attempt";
  activity.RecordBatchFailure(milliseconds(1), "no answer", true);
  activity.EndSending(3);
  activity.StartRetrying(SynchronizationActivity::Clock::now());
  EXPECT_TRUE(retrying()) << "held back";
  activity.EndRetrying();
  activity.StartSending(3);
  EXPECT_TRUE(retrying()) << "the next attempt, on the wire";

  // A batch whose instances were all refused answered: no retry follows.
  activity.RecordBatchFailure(milliseconds(1), "refused", false);
  activity.EndSending(3);
  // After an answered refusal, the next batch is a first attempt again.
  activity.StartSending(1);
  EXPECT_FALSE(retrying());
  activity.RecordBatchFailure(milliseconds(1), "no answer", true);
  EXPECT_TRUE(retrying());

  // A batch that delivered some of its instances is a success for them.
  activity.RecordBatchFailure(milliseconds(1), "1 refused", false, 2);
  EXPECT_FALSE(retrying());
  // The partial delivery also counts as a success seen.
  EXPECT_TRUE(activity.GetSnapshot().hasLastSuccess);

  activity.RecordBatchFailure(milliseconds(1), "no answer", true);
  EXPECT_TRUE(retrying());
  activity.ForgetFailing();  // another destination
  EXPECT_FALSE(retrying());
  activity.RecordBatchFailure(milliseconds(1), "no answer", true);
  // A success after an unreachable attempt ends the retry state.
  activity.RecordBatchSuccess(milliseconds(1));
  EXPECT_FALSE(retrying());
}
