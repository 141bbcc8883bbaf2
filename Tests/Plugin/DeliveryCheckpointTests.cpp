/*
 * Exercises DeliveryCheckpoint, which keeps the last change of the host's change log that delivery
 * has got past and stores it as a LastChange member in a global property. QueueChangesAfter puts a
 * PendingInstance on the queue for each new-instance change after the stored point. MarkEnded
 * records instances that have finished, and Advance moves the point over the leading run of ended
 * ones and saves it. MoveToEnd jumps to the end of the log, forgetting what was pending.
 */
#include "Plugin/DeliveryCheckpoint.h"
#include "Plugin/PendingInstance.h"
#include "Plugin/RecentFailures.h"
#include "Tests/Plugin/SynchronizationTesting.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace SynchronizationTesting;

namespace
{
// Global property key holding the checkpoint document in these tests.
const int32_t PROPERTY = 5468;

// Empties the queue in order and returns the instance ids, stopping when Dequeue hands back null;
// it flags any element that is marked as a replay.
std::vector<std::string> DrainIds(Velkarn::SharedMessageQueue& queue)
{
  std::vector<std::string> ids;
  for (;;)
  {
    std::unique_ptr<Velkarn::IDynamicObject> element(queue.Dequeue(-1));
    if (element == nullptr)
    {
      return ids;
    }
    const PendingInstance& instance = dynamic_cast<const PendingInstance&>(*element);
    EXPECT_FALSE(instance.IsReplay()) << "resumed instances are new ones";
    ids.push_back(instance.GetInstanceId());
  }
}

class DeliveryCheckpointTest : public ::testing::Test
{
protected:
  FakeHost* host_ = nullptr;
  DeliveryCheckpoint checkpoint_;
  Velkarn::SharedMessageQueue queue_;

  void SetUp() override { host_ = &SetUpPlugin(); }

  // Returns -1 when no checkpoint is stored, otherwise the LastChange member of the stored
  // document.
  int64_t Stored() const
  {
    std::string text;
    if (!host_->LookupGlobalProperty(text, PROPERTY))
    {
      return -1;
    }
    return ParseJson(text)["LastChange"].asInt64();
  }
};
}  // namespace

TEST_F(DeliveryCheckpointTest, WithoutAStoredPointNothingOfTheHistoryIsResumed)
{
  AddInstances(*host_, 150, 10);
  const int64_t last = host_->AddChange("StableStudy", "Study", "study");

  // Without a stored point the history of 150 instances is skipped, and the point is set to the
  // latest change instead.
  EXPECT_EQ(0u, checkpoint_.QueueChangesAfter(queue_));
  EXPECT_EQ(0u, queue_.GetSize());
  EXPECT_EQ(last, Stored());
}

TEST_F(DeliveryCheckpointTest, StoredPointResumesTheNewInstancesAfterIt)
{
  AddInstances(*host_, 2, 10);
  const int64_t point = host_->AddChange("StableStudy", "Study", "study");
  host_->SetGlobalProperty(PROPERTY, "{\"LastChange\": " + std::to_string(point) + "}");
  const std::vector<std::string> after = AddInstances(*host_, 250, 10, 2);
  host_->AddChange("Deleted", "Instance", "instance-0");

  // Only the 250 instances added after the point are queued; the deletion change is not one of
  // them.
  EXPECT_EQ(250u, checkpoint_.QueueChangesAfter(queue_));
  EXPECT_EQ(after, DrainIds(queue_));
  EXPECT_EQ(point, Stored()) << "nothing ended yet";

  // A stored point that cannot be read is no point: start from the end.
  for (const char* unreadable : {"not JSON", "{\"LastChange\": -4}", "[]"})
  {
    host_->SetGlobalProperty(PROPERTY, unreadable);
    // Unparseable text, a negative change number and a non-object are each treated as no stored
    // point, so nothing is queued.
    EXPECT_EQ(0u, checkpoint_.QueueChangesAfter(queue_)) << unreadable;
    EXPECT_EQ(0u, queue_.GetSize());
  }
}

TEST_F(DeliveryCheckpointTest, PointAdvancesOverEndedInstancesOnlyAndIsSaved)
{
  host_->SetGlobalProperty(PROPERTY, R"({"LastChange": 0})");
  const std::vector<std::string> ids = AddInstances(*host_, 4, 10);
  checkpoint_.QueueChangesAfter(queue_);

  // Ended out of order: the point stops before the first one still on its
  // way, whatever ended after it.
  checkpoint_.MarkEnded(ids[0]);
  checkpoint_.MarkEnded(ids[2]);
  checkpoint_.Advance(true);
  // Changes 1 to 4 are the four instances; with 1 and 3 ended but 2 still pending, the point can
  // reach only 1.
  EXPECT_EQ(1, Stored());

  checkpoint_.MarkEnded(ids[1]);
  checkpoint_.Advance(true);
  // With instances 1 to 3 ended the point moves to 3, and instance 4 still holds it there.
  EXPECT_EQ(3, Stored());

  // Changes of other kinds do not hold the point back.
  checkpoint_.MarkEnded(ids[3]);
  const int64_t last = host_->AddChange("StableSeries", "Series", "series");
  checkpoint_.Advance(true);
  EXPECT_EQ(last, Stored());

  uint64_t point = 0;
  EXPECT_TRUE(checkpoint_.GetPoint(point));
  EXPECT_EQ(static_cast<uint64_t>(last), point);
}

TEST_F(DeliveryCheckpointTest, TheEndOfALongLogIsAskedOnceAndFoundAlsoOnAHostWithoutThatQuery)
{
  AddInstances(*host_, 1000, 10);
  const int64_t last = host_->AddChange("StableStudy", "Study", "study");
  // Counts the host REST calls whose URI starts with /changes.
  const auto countChangeCalls = [this]
  {
    size_t count = 0;
    for (const FakeHost::HostRestCall& call : host_->GetHostRestCalls())
    {
      count += call.uri.rfind("/changes", 0) == 0 ? 1 : 0;
    }
    return count;
  };

  checkpoint_.MoveToEnd();
  EXPECT_EQ(last, Stored());
  EXPECT_EQ(1u, countChangeCalls());

  // A host that ignores "last" answers the first page: the log is read to its end.
  host_->SetSupportsLastChange(false);
  AddInstances(*host_, 250, 10, 1000);
  const int64_t later = host_->AddChange("StableStudy", "Study", "study");
  DeliveryCheckpoint other;
  other.MoveToEnd();
  EXPECT_EQ(later, Stored());
  // Without the "last" query the log is read page by page, which takes more than two calls.
  EXPECT_GT(countChangeCalls(), 2u);
}

TEST_F(DeliveryCheckpointTest, MovingToTheEndForgetsWhatWasPending)
{
  host_->SetGlobalProperty(PROPERTY, R"({"LastChange": 0})");
  const std::vector<std::string> ids = AddInstances(*host_, 3, 10);
  checkpoint_.QueueChangesAfter(queue_);

  checkpoint_.MoveToEnd();
  // The three queued instances never ended, yet the point jumps past them to change 3.
  EXPECT_EQ(3, Stored());

  // A host that cannot list its changes: logged, the point stays.
  host_->FailService(VelkarnPluginService_CallHostRest, VelkarnPluginErrorCode_Database);
  AddInstances(*host_, 1, 10, 3);
  checkpoint_.MoveToEnd();
  checkpoint_.Advance(true);
  host_->ClearServiceFailure(VelkarnPluginService_CallHostRest);
  // While listing changes fails, neither MoveToEnd nor Advance moves the point past 3.
  EXPECT_EQ(3, Stored());
  EXPECT_TRUE(host_->HasLog(VelkarnPluginLogSeverity_Error, "Cannot read the end of the change log"));
}
