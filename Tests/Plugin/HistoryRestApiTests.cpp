/*
 * Tests the replay and clear-pending REST handlers against the plugin's shared synchronization
 * state: the scan and watch worker threads with their continue flags, the pendingInstances_ queue,
 * the counters and the synchronization UUID. Scans are followed by counting the host calls for the
 * first changes page and by waiting for the notice logged when a scan has read all changes.
 * TearDown stops the workers so that no thread outlives its test and touches the next test's host.
 */
#include "Plugin/HistoryRestApi.h"

#include "HostAccess/RestCallbacks.h"
#include "Plugin/PendingInstance.h"
#include "Tests/Plugin/SynchronizationTesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace SynchronizationTesting;
using VelkarnPlugins::Internals::Protect;

namespace
{
const char* const SCAN_COMPLETE =
    "Zenbar cloud: The entire history of changes has been scanned by the synchronization threads";

class HistoryRestApiTest : public ::testing::Test
{
protected:
  FakeHost* host_ = nullptr;

  void SetUp() override { host_ = &SetUpPlugin(); }

  void TearDown() override { StopWorkers(); }

  FakeHost::RestAnswer Call(VelkarnPluginRestCallback callback,
                            VelkarnPluginHttpMethod method = VelkarnPluginHttpMethod_Post)
  {
    return host_->CallHandler(callback, method, "/plugins/zenbar-cloud/api/x", {}, "ignored body");
  }

  static void ExpectOk(const FakeHost::RestAnswer& answer)
  {
    EXPECT_EQ(200, answer.GetHttpStatus());
    EXPECT_EQ("ok", answer.body);
    EXPECT_EQ("text/plain", answer.mimeType);
  }

  // Every scan starts with this exact request, since 0, so counting it counts scans: two replays
  // give two such calls.
  size_t CountScanStarts() const
  {
    size_t count = 0;
    for (const FakeHost::HostRestCall& call : host_->GetHostRestCalls())
    {
      count += (call.uri == "/changes?limit=" + std::to_string(SCAN_PAGE_CHANGES) + "&since=0");
    }
    return count;
  }

  bool WaitForScanEnd() const
  {
    return FakeHost::WaitUntil([this]
                               { return host_->HasLog(VelkarnPluginLogSeverity_Notice, SCAN_COMPLETE); });
  }

  // Holding threadsControlMutex_ while starting keeps the flag and the thread handle consistent
  // with other code that starts or stops workers under that lock.
  void StartWatchWorker()
  {
    boost::mutex::scoped_lock lock(threadsControlMutex_);
    StartWorker(watchInstancesContinue_, watchInstancesThread_, WatchInstancesWorker);
  }
};
}  // namespace

TEST_F(HistoryRestApiTest, OnlyPostIsAccepted)
{
  host_->AddChange("NewInstance", "Instance", "a");
  const std::string uuid = GetSynchronizationUuid();

  // Both replay variants and clear-pending reject GET, PUT and DELETE, and afterwards nothing has
  // changed: no flag set, same UUID, no log.
  for (VelkarnPluginRestCallback callback :
       {Protect<ServeReplay<false>>, Protect<ServeReplay<true>>, Protect<ServeClearPending>})
  {
    for (VelkarnPluginHttpMethod method :
         {VelkarnPluginHttpMethod_Get, VelkarnPluginHttpMethod_Put, VelkarnPluginHttpMethod_Delete})
    {
      const FakeHost::RestAnswer answer = Call(callback, method);
      EXPECT_EQ(405, answer.GetHttpStatus());
      EXPECT_EQ("POST", answer.allowedMethods);
    }
  }

  EXPECT_FALSE(scanAllChangesContinue_);
  EXPECT_FALSE(watchInstancesContinue_);
  EXPECT_EQ(uuid, GetSynchronizationUuid());
  EXPECT_TRUE(host_->GetLogs().empty());
}

TEST_F(HistoryRestApiTest, ReplayQueuesTheWholeHistory)
{
  Connect(MakeDicomWebServer());
  // Every change becomes one queued replay, so the queue must reach 150.
  for (size_t i = 0; i < 150; i++)
  {
    host_->AddChange("NewInstance", "Instance", "id-" + std::to_string(i));
  }
  const std::string uuid = GetSynchronizationUuid();

  ExpectOk(Call(Protect<ServeReplay<false>>));
  EXPECT_TRUE(host_->HasExactLog(VelkarnPluginLogSeverity_Warning,
                                 "Zenbar cloud plugin: Starting a scan of all the available instances"));

  ASSERT_TRUE(WaitForScanEnd());
  EXPECT_EQ(150u, pendingInstances_.GetSize());
  std::unique_ptr<Velkarn::IDynamicObject> first(pendingInstances_.Dequeue(-1));
  // Items queued by a scan carry the replay flag.
  EXPECT_TRUE(dynamic_cast<const PendingInstance&>(*first).IsReplay());

  // A plain replay keeps the UUID, so instances already tagged with it are still skipped.
  EXPECT_EQ(uuid, GetSynchronizationUuid());

  // The ended scan leaves its flag set; the next replay joins it and scans again.
  EXPECT_TRUE(scanAllChangesContinue_);
  host_->ClearLogs();
  ExpectOk(Call(Protect<ServeReplay<false>>));
  ASSERT_TRUE(WaitForScanEnd());
  // Two first-page requests show that the second replay scanned again from the start instead of
  // returning at once.
  EXPECT_EQ(2u, CountScanStarts());
}

TEST_F(HistoryRestApiTest, ForcedReplayRenewsTheUuidWithoutSavingIt)
{
  Connect(MakeDicomWebServer());
  {
    PluginConfiguration::Lock lock;
    // Saved first, so the stored property can be compared before and after the forced replay.
    lock.GetConfiguration().SaveToGlobalProperty();
  }
  std::string stored;
  ASSERT_TRUE(host_->LookupGlobalProperty(stored, 5467));
  const std::string uuid = GetSynchronizationUuid();

  ExpectOk(Call(Protect<ServeReplay<true>>));

  // The forced replay renews the UUID in memory, while the saved property stays as it was.
  EXPECT_NE(uuid, GetSynchronizationUuid());
  std::string after;
  ASSERT_TRUE(host_->LookupGlobalProperty(after, 5467));
  EXPECT_EQ(stored, after);
  EXPECT_TRUE(WaitForScanEnd());
}

TEST_F(HistoryRestApiTest, ReplayWithoutDestinationStartsNothingAndSaysSo)
{
  host_->AddChange("NewInstance", "Instance", "a");
  const std::string uuid = GetSynchronizationUuid();
  // Three arrivals were counted while disconnected; a replay without a destination must leave this
  // count, and a connected one resets it.
  countArrivedDisconnected_ = 3;

  for (VelkarnPluginRestCallback callback : {Protect<ServeReplay<false>>, Protect<ServeReplay<true>>})
  {
    const FakeHost::RestAnswer answer = Call(callback);
    EXPECT_EQ(200, answer.GetHttpStatus());
    EXPECT_EQ("No destination is connected", answer.body);
    EXPECT_EQ("text/plain", answer.mimeType);
  }

  EXPECT_EQ(0u, CountScanStarts());
  // Not joinable means no scan thread was ever created.
  EXPECT_FALSE(scanAllChangesThread_.joinable());
  EXPECT_EQ(0u, pendingInstances_.GetSize());
  EXPECT_EQ(uuid, GetSynchronizationUuid());
  EXPECT_EQ(3u, countArrivedDisconnected_.load());  // still unsent
  EXPECT_TRUE(host_->GetLogs().empty());            // neither the scan's line nor an audit line

  // Once connected, the replay runs and queues them again.
  Connect(MakeDicomWebServer());
  ExpectOk(Call(Protect<ServeReplay<false>>));
  EXPECT_EQ(0u, countArrivedDisconnected_.load());
  ASSERT_TRUE(WaitForScanEnd());
  EXPECT_EQ(1u, pendingInstances_.GetSize());
}

TEST_F(HistoryRestApiTest, ReplayWhileScanningStartsAgainFromTheBeginning)
{
  Connect(MakeDicomWebServer());
  const size_t changes = 10 * SCAN_PAGE_CHANGES;  // ten pages, 100 ms apart
  for (size_t i = 0; i < changes; i++)
  {
    host_->AddChange("NewInstance", "Instance", "id-" + std::to_string(i));
  }

  ExpectOk(Call(Protect<ServeReplay<false>>));
  // Waiting for at least one page ensures the first scan is still running when the second replay
  // arrives.
  ASSERT_TRUE(FakeHost::WaitUntil([] { return pendingInstances_.GetSize() >= SCAN_PAGE_CHANGES; }));

  ExpectOk(Call(Protect<ServeReplay<false>>));
  ASSERT_TRUE(WaitForScanEnd());

  // What the first scan queued stays queued, and the second scan queued all.
  EXPECT_EQ(2u, CountScanStarts());
  // With P changes per page and 10P changes, the queue holds at least P from the interrupted scan
  // plus 10P from the new one, and fewer than 20P, so the first scan was cut short.
  EXPECT_GE(pendingInstances_.GetSize(), changes + SCAN_PAGE_CHANGES);
  EXPECT_LT(pendingInstances_.GetSize(), 2 * changes);
}

TEST_F(HistoryRestApiTest, ReplaySendsEvenWithoutAutomatedRoutingAndSkipsWhatWasSent)
{
  StowServer stow(*host_);
  Connect(MakeDicomWebServer());
  // Routing is off, yet the watch worker must still deliver the replayed instances.
  SetAutomatedRouting(false);
  const std::vector<std::string> ids = AddInstances(*host_, 3, 10);
  StartWatchWorker();

  ExpectOk(Call(Protect<ServeReplay<false>>));
  ASSERT_TRUE(FakeHost::WaitUntil([&] { return stow.CountInstances() == 3; }));
  // The last instance carrying the current UUID means the tagging after the send has finished.
  ASSERT_TRUE(FakeHost::WaitUntil([&] { return GetTag(*host_, ids[2]) == GetSynchronizationUuid(); }));

  // Everything carries the current UUID: a plain replay sends nothing.
  host_->ClearLogs();
  ExpectOk(Call(Protect<ServeReplay<false>>));
  ASSERT_TRUE(WaitForScanEnd());
  ASSERT_TRUE(FakeHost::WaitUntil([] { return pendingInstances_.GetSize() == 0; }));
  StopWorkers();  // joins the batch in flight, if any
  // Still three, because the plain replay skipped every tagged instance.
  EXPECT_EQ(3u, stow.CountInstances());

  // A forced replay sends everything again.
  StartWatchWorker();
  // The forced replay renews the UUID, so the same three are sent again, six in total.
  ExpectOk(Call(Protect<ServeReplay<true>>));
  EXPECT_TRUE(FakeHost::WaitUntil([&] { return stow.CountInstances() == 6; }));
}

TEST_F(HistoryRestApiTest, ClearPendingEmptiesTheQueueStopsTheScanAndRestartsTheWatchWorker)
{
  Connect(MakeDicomWebServer());
  for (size_t i = 0; i < 10 * SCAN_PAGE_CHANGES; i++)  // ten pages, 100 ms apart
  {
    host_->AddChange("NewInstance", "Instance", "id-" + std::to_string(i));
  }

  ExpectOk(Call(Protect<ServeReplay<false>>));
  ASSERT_TRUE(FakeHost::WaitUntil([] { return pendingInstances_.GetSize() >= SCAN_PAGE_CHANGES; }));
  // Counters are read now so the checks below measure only what the clear changed.
  const uint64_t success = countSuccess_.load();
  const uint64_t errors = countErrors_.load();
  const uint64_t dropped = countDropped_.load();

  ExpectOk(Call(Protect<ServeClearPending>));
  EXPECT_GE(countDropped_.load() - dropped, SCAN_PAGE_CHANGES);  // what was cleared counts as dropped

  EXPECT_TRUE(host_->HasExactLog(VelkarnPluginLogSeverity_Error,
                                 "Zenbar cloud: Clearing all the pending synchronizations"));
  // The scan is stopped and joined, and the watch worker runs again with its flag set.
  EXPECT_FALSE(scanAllChangesContinue_);
  EXPECT_FALSE(scanAllChangesThread_.joinable());
  EXPECT_TRUE(watchInstancesContinue_);
  EXPECT_EQ(0u, pendingInstances_.GetSize());
  // The scan was stopped before its end, so the completion notice never appears.
  EXPECT_FALSE(host_->HasLog(VelkarnPluginLogSeverity_Notice, SCAN_COMPLETE));
  EXPECT_EQ(success, countSuccess_.load());
  EXPECT_EQ(errors, countErrors_.load());

  // The restarted watch worker takes new instances.
  StowServer stow(*host_);
  Connect(MakeDicomWebServer());
  AddInstances(*host_, 1, 10, 5000);
  // Queued by hand as a non-replay; its arrival at the stow server shows that the restarted watch
  // worker takes from the queue.
  pendingInstances_.Enqueue(new PendingInstance("instance-5000", false));
  EXPECT_TRUE(FakeHost::WaitUntil([&] { return stow.CountInstances() == 1; }));
}
