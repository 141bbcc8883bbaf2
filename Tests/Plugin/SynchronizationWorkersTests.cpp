#include "Plugin/SynchronizationWorkers.h"

#include "Plugin/PendingInstance.h"
#include "Plugin/SynchronizationActivity.h"
#include "Plugin/SynchronizationLoop.h"
#include "Plugin/VelkarnPeerClient.h"
#include "Tests/Plugin/SynchronizationTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace SynchronizationTesting;

namespace
{
const size_t MEBIBYTE = 1024 * 1024;

typedef std::pair<std::string, bool> Queued;  // instance identifier, replay flag

std::vector<Queued> Drain(Velkarn::SharedMessageQueue& queue)
{
  std::vector<Queued> result;
  for (;;)
  {
    std::unique_ptr<Velkarn::IDynamicObject> element(queue.Dequeue(-1));
    if (element == nullptr)
    {
      return result;
    }
    const PendingInstance& instance = dynamic_cast<const PendingInstance&>(*element);
    result.emplace_back(instance.GetInstanceId(), instance.IsReplay());
  }
}

void Queue(Velkarn::SharedMessageQueue& queue, const std::vector<std::string>& ids, bool isReplay)
{
  for (const std::string& id : ids)
  {
    queue.Enqueue(new PendingInstance(id, isReplay));
  }
}

struct Counters
{
  uint64_t success;
  uint64_t errors;
  uint64_t size;

  static Counters Read()
  {
    return Counters{countSuccess_.load(), countErrors_.load(), transferedSize_.load()};
  }

  // What changed since "before".
  Counters operator-(const Counters& before) const
  {
    return Counters{success - before.success, errors - before.errors, size - before.size};
  }

  bool operator==(const Counters& other) const
  {
    return success == other.success && errors == other.errors && size == other.size;
  }
};

std::ostream& operator<<(std::ostream& stream, const Counters& counters)
{
  return stream << "{success " << counters.success << ", errors " << counters.errors << ", bytes "
                << counters.size << "}";
}

class WatchWorkerTest : public ::testing::Test
{
protected:
  FakeHost* host_ = nullptr;
  Velkarn::SharedMessageQueue queue_;
  std::atomic<bool> keepRunning_{true};
  RecentFailures failures_;
  SynchronizationLoop loop_{queue_, keepRunning_, failures_, nullptr, std::chrono::milliseconds(10)};
  Counters before_{};

  void SetUp() override
  {
    host_ = &SetUpPlugin();
    before_ = Counters::Read();
  }

  void TearDown() override { StopWorkers(); }

  Counters Delta() const { return Counters::Read() - before_; }

  // Runs iterations until the queue is empty.
  void RunUntilDrained()
  {
    while (queue_.GetSize() > 0)
    {
      loop_.RunOnce();
    }
  }
};
}  // namespace

TEST_F(WatchWorkerTest, BatchesCloseOnceAboveFiveMebibytes)
{
  StowServer stow(*host_);
  Connect(MakeDicomWebServer());

  // After five instances of exactly 1 MiB the total is exactly the threshold,
  // which is not above it: a sixth joins.
  Queue(queue_, AddInstances(*host_, 10, MEBIBYTE), false);
  RunUntilDrained();

  EXPECT_EQ((std::vector<size_t>{6, 4}), stow.GetBatches());
  EXPECT_EQ((Counters{10, 0, 10 * MEBIBYTE}), Delta());
}

TEST_F(WatchWorkerTest, InstanceAboveTheThresholdTravelsAlone)
{
  StowServer stow(*host_);
  Connect(MakeDicomWebServer());

  Queue(queue_, AddInstances(*host_, 1, 8 * MEBIBYTE), false);
  Queue(queue_, AddInstances(*host_, 3, 1000, 1), false);
  RunUntilDrained();

  EXPECT_EQ((std::vector<size_t>{1, 3}), stow.GetBatches());
  EXPECT_EQ((Counters{4, 0, 8 * MEBIBYTE + 3000}), Delta());
}

TEST_F(WatchWorkerTest, WithoutAutomatedRoutingOnlyReplayedInstancesTravel)
{
  StowServer stow(*host_);
  Connect(MakeDicomWebServer());
  SetAutomatedRouting(false);
  const std::vector<std::string> ids = AddInstances(*host_, 4, 10);

  // A new instance from the listener, dropped; then a replayed one that
  // starts a batch, which a listener instance closes (dropped too).
  Queue(queue_, {ids[0]}, false);
  Queue(queue_, {ids[1]}, true);
  Queue(queue_, {ids[2]}, false);
  Queue(queue_, {ids[3]}, true);
  RunUntilDrained();

  EXPECT_EQ((std::vector<size_t>{1, 1}), stow.GetBatches());
  const std::string uuid = GetSynchronizationUuid();
  EXPECT_EQ("(none)", GetTag(*host_, ids[0]));
  EXPECT_EQ(uuid, GetTag(*host_, ids[1]));
  EXPECT_EQ("(none)", GetTag(*host_, ids[2]));
  EXPECT_EQ(uuid, GetTag(*host_, ids[3]));
  EXPECT_EQ((Counters{2, 0, 20}), Delta());
}

TEST_F(WatchWorkerTest, WithoutDestinationTheQueueDrainsUncounted)
{
  StowServer stow(*host_);
  const uint64_t arrivedBefore = countArrivedDisconnected_.load();
  const uint64_t droppedBefore = countDropped_.load();
  Queue(queue_, AddInstances(*host_, 3, 10), false);
  Queue(queue_, AddInstances(*host_, 2, 10, 3), true);

  RunUntilDrained();

  EXPECT_EQ(0u, host_->CountRemoteHttpRequests());
  EXPECT_EQ((Counters{0, 0, 0}), Delta());
  // All five are dropped; only the three new ones arrived while disconnected.
  EXPECT_EQ(droppedBefore + 5, countDropped_.load());
  EXPECT_EQ(arrivedBefore + 3, countArrivedDisconnected_.load());
}

TEST_F(WatchWorkerTest, InstancesDroppedWhileConnectedDidNotArriveWhileDisconnected)
{
  // Routing off, and an instance deleted before its turn: dropped, but a
  // destination was connected.
  StowServer stow(*host_);
  Connect(MakeDicomWebServer());
  const uint64_t arrivedBefore = countArrivedDisconnected_.load();
  const uint64_t droppedBefore = countDropped_.load();
  Queue(queue_, {"deleted-meanwhile"}, true);
  SetAutomatedRouting(false);
  Queue(queue_, AddInstances(*host_, 2, 10), false);

  RunUntilDrained();

  EXPECT_EQ(droppedBefore + 3, countDropped_.load());
  EXPECT_EQ(arrivedBefore, countArrivedDisconnected_.load());
}

TEST_F(WatchWorkerTest, AlreadyTaggedInstancesSendNothing)
{
  StowServer stow(*host_);
  Connect(MakeDicomWebServer());
  const std::vector<std::string> ids = AddInstances(*host_, 3, 10);
  for (const std::string& id : ids)
  {
    host_->SetInstanceMetadata(id, "4455", GetSynchronizationUuid());
  }

  Queue(queue_, ids, true);
  RunUntilDrained();

  EXPECT_EQ(0u, host_->CountRemoteHttpRequests());
  EXPECT_EQ((Counters{0, 0, 0}), Delta());
}

TEST_F(WatchWorkerTest, FailedTransferCountsItsInstancesAndBytesAsErrors)
{
  StowServer stow(*host_);
  stow.SetFailing(true);
  Connect(MakeDicomWebServer());

  Queue(queue_, AddInstances(*host_, 4, 500000), false);
  RunUntilDrained();

  EXPECT_EQ((std::vector<size_t>{4}), stow.GetBatches());
  EXPECT_EQ((Counters{0, 4, 2000000}), Delta());
}

TEST_F(WatchWorkerTest, UnreadableInstanceIsCountedAndTheRestOfItsBatchGoesOn)
{
  StowServer stow(*host_);
  Connect(MakeDicomWebServer());
  const std::vector<std::string> ids = AddInstances(*host_, 5, 10);
  host_->SetInstanceDescription(ids[2], ParseJson(R"({"ID": "instance-2"})"));

  Queue(queue_, ids, false);
  RunUntilDrained();

  EXPECT_EQ((std::vector<size_t>{4}), stow.GetBatches());
  EXPECT_EQ((Counters{4, 1, 40}), Delta());
  EXPECT_TRUE(host_->HasExactLog(VelkarnPluginLogSeverity_Error,
                                 "Exception encountered in synchronization threads: Bad file format"));
  EXPECT_EQ(GetSynchronizationUuid(), GetTag(*host_, ids[4]));

  Json::Value failures;
  failures_.Format(failures);
  ASSERT_EQ(1u, failures.size());
  EXPECT_EQ("instance-2", failures[0]["ID"].asString());
  EXPECT_EQ("Cannot read the instance: Bad file format", failures[0]["Reason"].asString());
}

// With de-identification on and no key, nothing leaves the host: every
// instance is refused with the reason, untagged; with a key, what cannot be
// de-identified is refused likewise (the end-to-end tests send real images).
TEST_F(WatchWorkerTest, WithDeidentificationOnNothingLeavesThatCannotBeDeidentified)
{
  StowServer stow(*host_);
  Connect(MakeDicomWebServer());
  {
    PluginConfiguration::Lock lock;
    DeidentificationSettings settings;
    settings.enabled = true;
    settings.sendPossiblyBurnedIn = true;
    lock.GetConfiguration().SetDeidentification(settings);
  }
  const uint64_t refusedBefore = countDeidentificationRefused_.load();
  const uint64_t deidentifiedBefore = countDeidentified_.load();
  const std::vector<std::string> ids = AddInstances(*host_, 4, 10);
  host_->SetInstanceMetadata(ids[3], "4455", GetSynchronizationUuid());  // sent before: still skipped

  Queue(queue_, ids, false);
  RunUntilDrained();

  EXPECT_EQ(0u, host_->CountRemoteHttpRequests());
  EXPECT_EQ((Counters{0, 3, 0}), Delta());
  EXPECT_EQ(refusedBefore + 3, countDeidentificationRefused_.load());
  EXPECT_EQ(deidentifiedBefore, countDeidentified_.load());
  Json::Value failures;
  failures_.Format(failures);
  ASSERT_EQ(3u, failures.size());
  for (const Json::Value& failure : failures)
  {
    EXPECT_EQ(InstancesToSynchronize::DEIDENTIFICATION_UNAVAILABLE, failure["Reason"].asString());
    EXPECT_EQ(MakeSopInstanceUid(std::stoul(failure["ID"].asString().substr(9))),
              failure["SOPInstanceUID"].asString());
  }
  for (size_t i = 0; i < 3; i++)
  {
    EXPECT_EQ("(none)", GetTag(*host_, ids[i]));
  }
  EXPECT_EQ((std::vector<std::string>{"Zenbar Cloud plugin: 3 DICOM instance(s) refused: " +
                                      std::string(InstancesToSynchronize::DEIDENTIFICATION_UNAVAILABLE)}),
            GetLogs(*host_, VelkarnPluginLogSeverity_Warning));

  // With a key, these files (not DICOM) cannot be de-identified: still refused.
  {
    PluginConfiguration::Lock lock;
    lock.GetConfiguration().ReplaceDeidentificationKey(std::string(32, '\x5a'));
  }
  Queue(queue_, ids, true);
  RunUntilDrained();
  EXPECT_EQ(0u, host_->CountRemoteHttpRequests());
  EXPECT_EQ(refusedBefore + 6, countDeidentificationRefused_.load());
  EXPECT_EQ(deidentifiedBefore, countDeidentified_.load());
  failures_.Format(failures);
  EXPECT_EQ("cannot be parsed as DICOM", failures[0]["Reason"].asString()) << failures;

  // Turned off, the same instances travel as before.
  {
    PluginConfiguration::Lock lock;
    lock.GetConfiguration().SetDeidentification(DeidentificationSettings());
  }
  Queue(queue_, ids, true);
  RunUntilDrained();
  EXPECT_EQ((std::vector<size_t>{3}), stow.GetBatches());
  EXPECT_EQ(GetSynchronizationUuid(), GetTag(*host_, ids[0]));
}

TEST_F(WatchWorkerTest, FaultDuringTheTransferCountsTheBatchAsErrors)
{
  // A record whose protocol no client serves: the batch raises when it
  // creates its client.
  ServerConfiguration server = MakeDicomWebServer();
  server.SetProtocolType(ProtocolType_Native);
  Connect(server);
  const std::vector<std::string> ids = AddInstances(*host_, 3, 10);

  Queue(queue_, ids, false);
  RunUntilDrained();

  EXPECT_EQ(0u, host_->CountRemoteHttpRequests());
  EXPECT_EQ((Counters{0, 3, 30}), Delta());
  EXPECT_TRUE(host_->HasExactLog(VelkarnPluginLogSeverity_Error,
                                 "Exception encountered in synchronization threads: Not implemented yet"));
  EXPECT_EQ("(none)", GetTag(*host_, ids[0]));

  Json::Value failures;
  failures_.Format(failures);
  ASSERT_EQ(3u, failures.size());
  EXPECT_EQ(ids[2], failures[0]["ID"].asString());
  EXPECT_EQ(MakeSopInstanceUid(2), failures[0]["SOPInstanceUID"].asString());
  EXPECT_EQ("Not implemented yet", failures[0]["Reason"].asString());
}

TEST_F(WatchWorkerTest, StopRequestPutsTheBatchBackBetweenInstances)
{
  // Every upload of this peer destination is one request: the loop must not
  // wait for the whole batch once asked to stop.
  ServerConfiguration peer = MakeDicomWebServer();
  peer.SetProtocolType(ProtocolType_Native);
  peer.SetServerType(ServerType_Velkarn);
  peer.SetUrl("https://peer.example");
  peer.SetCompress(false);
  Connect(peer);

  // Each instance's file is its SOP Instance UID, padded to 20 bytes; the
  // remote server uses it as the identifier, so that a verification reads
  // back the right UID although several instances travel at once.
  std::vector<std::string> ids;
  for (size_t i = 0; i < 50; i++)
  {
    const std::string uid = MakeSopInstanceUid(i);
    ids.push_back("instance-" + std::to_string(i));
    host_->AddInstance(ids.back(), uid, uid + std::string(20 - uid.size(), ' '));
  }

  std::atomic<size_t> uploads{0};
  host_->SetRemoteHttpHandler(
      [&](const FakeHost::RemoteHttpRequest& request, const _VelkarnPluginCallRemoteHttp&)
      {
        FakeHost::RemoteHttpAnswer answer;
        if (request.method == VelkarnPluginHttpMethod_Post)
        {
          if (++uploads == 3)
          {
            keepRunning_ = false;  // as clear-pending does while the third request is in flight
          }
          Json::Value stored;
          stored["ID"] = request.body.substr(0, request.body.find(' '));
          answer.body = ToJson(stored);
        }
        else
        {
          Json::Value stored;
          stored["MainDicomTags"]["SOPInstanceUID"] = request.url.substr(request.url.rfind('/') + 1);
          answer.body = ToJson(stored);
        }
        return answer;
      });

  Queue(queue_, ids, false);
  loop_.RunOnce();

  // At most the instances already on the way went on; nothing is counted,
  // nothing tagged, and the whole batch is back in the queue, in order, for
  // the next worker (what reached the destination is sent again).
  EXPECT_GE(uploads.load(), 3u);
  EXPECT_LE(uploads.load(), 3u + VelkarnPeerClient::MOST_CONCURRENT_INSTANCES);
  EXPECT_EQ((Counters{0, 0, 0}), Delta());
  EXPECT_EQ("(none)", GetTag(*host_, "instance-0"));

  std::vector<Queued> expected;
  for (const std::string& id : ids)
  {
    expected.emplace_back(id, false);
  }
  EXPECT_EQ(expected, Drain(queue_));
}

namespace
{
// Files read from the host so far.
size_t CountFileReads(const FakeHost& host)
{
  size_t count = 0;
  for (const FakeHost::HostRestCall& call : host.GetHostRestCalls())
  {
    const std::string suffix = "/file";
    if (call.uri.size() > suffix.size() &&
        call.uri.compare(call.uri.size() - suffix.size(), suffix.size(), suffix) == 0)
    {
      count++;
    }
  }
  return count;
}

// Waits (at most 5 s) until the host has served "count" files.
bool WaitForFileReads(const FakeHost& host, size_t count)
{
  return FakeHost::WaitUntil([&] { return CountFileReads(host) >= count; });
}
}  // namespace

// While a batch is on the wire the next one is read from the host and, once
// full, goes on the wire too, while the first awaits its answer; nothing more
// is read while two travel (two batches in memory at most). Whichever answer
// comes first, batches are tagged and counted in order.
TEST_F(WatchWorkerTest, AFullBatchReadAheadTravelsWhileTheOneBeforeAwaitsItsAnswerAndIsTaggedAfterIt)
{
  StowServer stow(*host_);
  Connect(MakeDicomWebServer());
  // Four batches of six; the first one's instances are a little smaller, to
  // tell its request apart.
  std::vector<std::string> ids = AddInstances(*host_, 6, MEBIBYTE - 4096);
  for (const std::string& id : AddInstances(*host_, 18, MEBIBYTE, 6))
  {
    ids.push_back(id);
  }
  const std::string uuid = GetSynchronizationUuid();
  const auto countTagged = [&](size_t first, size_t last)
  {
    size_t tagged = 0;
    for (size_t i = first; i < last; i++)
    {
      tagged += (GetTag(*host_, ids[i]) == uuid ? 1 : 0);
    }
    return tagged;
  };

  size_t readsWhileTwoTravel = 0;
  size_t secondTaggedBeforeFirst = 0;
  uint64_t countedBeforeFirst = 0;
  uint64_t inFlightWhileTwoTravel = 0;
  stow.SetOnRequestWithBody(
      [&](size_t, const std::string& body)
      {
        if (body.size() < 6 * MEBIBYTE)
        {
          // The first batch awaits its answer until the second is answered.
          EXPECT_TRUE(FakeHost::WaitUntil([&] { return stow.GetBatches().size() == 1; }));
          // The assertion is that nothing more happens meanwhile.
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          readsWhileTwoTravel = CountFileReads(*host_);
          secondTaggedBeforeFirst = countTagged(6, 12);
          countedBeforeFirst = Delta().success;
          inFlightWhileTwoTravel = synchronizationActivity_.GetSnapshot().inFlight;
        }
      });

  Queue(queue_, ids, false);
  loop_.RunOnce();

  EXPECT_EQ(12u, readsWhileTwoTravel);
  EXPECT_EQ(0u, secondTaggedBeforeFirst);
  EXPECT_EQ(0u, countedBeforeFirst);
  EXPECT_EQ(12u, inFlightWhileTwoTravel);
  EXPECT_EQ((std::vector<size_t>{6, 6, 6, 6}), stow.GetBatches());
  EXPECT_EQ(0u, queue_.CountWaiting());
  EXPECT_EQ(0u, synchronizationActivity_.GetSnapshot().inFlight);
  EXPECT_EQ((Counters{24, 0, 24 * MEBIBYTE - 6 * 4096}), Delta());
  EXPECT_EQ(24u, countTagged(0, 24));
}

// A batch read ahead that the queue left alone for the queue wait while the
// batch before it travelled is complete: it goes on the wire as soon as that
// batch ends, before the batch's instances are tagged, instead of waiting
// again for the queue.
TEST_F(WatchWorkerTest, AQuietBatchReadAheadLeavesBeforeTheBatchBeforeItIsTagged)
{
  StowServer stow(*host_);
  Connect(MakeDicomWebServer());
  const std::vector<std::string> ids = AddInstances(*host_, 6, MEBIBYTE);
  const std::vector<std::string> last = AddInstances(*host_, 1, 10, 6);

  stow.SetOnRequest(
      [&](size_t request)
      {
        if (request == 0)
        {
          EXPECT_TRUE(WaitForFileReads(*host_, 7));
          // The queue stays empty for longer than the queue wait: the
          // elapsed time is the very condition under test, no event marks it.
          std::this_thread::sleep_for(std::chrono::milliseconds(2 * PENDING_QUEUE_WAIT));
        }
      });
  std::atomic<bool> sentBeforeTagging{false};
  host_->SetHostRestHook(
      [&](const FakeHost::HostRestCall& call) -> std::optional<FakeHost::HostRestAnswer>
      {
        if (call.method == VelkarnPluginHttpMethod_Put && call.uri.find(ids[0]) != std::string::npos)
        {
          sentBeforeTagging = FakeHost::WaitUntil([&] { return stow.GetBatches().size() == 2; });
        }
        return std::nullopt;
      });

  Queue(queue_, ids, false);
  Queue(queue_, last, false);
  loop_.RunOnce();

  EXPECT_TRUE(sentBeforeTagging);
  EXPECT_EQ((std::vector<size_t>{6, 1}), stow.GetBatches());
  EXPECT_EQ((Counters{7, 0, 6 * MEBIBYTE + 10}), Delta());
  EXPECT_EQ(GetSynchronizationUuid(), GetTag(*host_, last[0]));
}

// What was read ahead under the old settings never travels under them: a
// disconnect while a batch is on the wire drops the next batch (not full, so
// still waiting for it), as it would have dropped its instances still queued.
TEST_F(WatchWorkerTest, BatchReadAheadIsNotSentAfterADisconnect)
{
  StowServer stow(*host_);
  Connect(MakeDicomWebServer());
  const std::vector<std::string> ids = AddInstances(*host_, 9, MEBIBYTE);

  stow.SetOnRequest(
      [&](size_t batch)
      {
        if (batch == 0)
        {
          ASSERT_TRUE(WaitForFileReads(*host_, 9));
          PluginConfiguration::Lock lock;
          lock.GetConfiguration().Disconnect();
        }
      });

  Queue(queue_, ids, false);
  for (int i = 0; i < 8; i++)
  {
    loop_.RunOnce();
  }

  EXPECT_EQ((std::vector<size_t>{6}), stow.GetBatches());
  EXPECT_EQ((Counters{6, 0, 6 * MEBIBYTE}), Delta());
  EXPECT_EQ("(none)", GetTag(*host_, ids[6]));
}

// An instance queued again (here by a replay) while its batch is on the wire
// is read ahead untagged; once that batch has tagged it, it is not sent a
// second time.
TEST_F(WatchWorkerTest, InstanceReadAheadWhileItsBatchTravelsIsSentOnce)
{
  StowServer stow(*host_);
  Connect(MakeDicomWebServer());
  const std::vector<std::string> ids = AddInstances(*host_, 7, MEBIBYTE);

  stow.SetOnRequest(
      [&](size_t batch)
      {
        if (batch == 0)
        {
          // the first six, then instance 0 again and instance 6
          ASSERT_TRUE(WaitForFileReads(*host_, 8));
        }
      });

  Queue(queue_, std::vector<std::string>(ids.begin(), ids.begin() + 6), false);
  Queue(queue_, {ids[0], ids[6]}, true);
  loop_.RunOnce();
  loop_.RunOnce();

  EXPECT_EQ((std::vector<size_t>{6, 1}), stow.GetBatches());
  EXPECT_EQ((Counters{7, 0, 7 * MEBIBYTE}), Delta());
  EXPECT_EQ(GetSynchronizationUuid(), GetTag(*host_, ids[6]));
}

namespace
{
// Whether the host has been asked for that URI.
bool WasRequested(const FakeHost& host, const std::string& uri)
{
  for (const FakeHost::HostRestCall& call : host.GetHostRestCalls())
  {
    if (call.uri == uri)
    {
      return true;
    }
  }
  return false;
}
}  // namespace

// A batch read ahead decides nothing with settings that may change before
// it is sent: an instance that routing-off would drop goes back to the queue,
// and is sent once routing is on again by the time its batch goes.
TEST_F(WatchWorkerTest, ReadAheadDropsNothingUnderSettingsThatChangeBeforeItIsSent)
{
  StowServer stow(*host_);
  Connect(MakeDicomWebServer());
  SetAutomatedRouting(false);
  const std::vector<std::string> ids = AddInstances(*host_, 6, MEBIBYTE);
  const std::vector<std::string> later = AddInstances(*host_, 2, 10, 6);

  stow.SetOnRequest(
      [&](size_t batch)
      {
        if (batch == 0)
        {
          // The replayed instance is read ahead, then the new one is taken.
          ASSERT_TRUE(
              FakeHost::WaitUntil([&] { return WasRequested(*host_, "/instances/" + later[0] + "/file"); }));
          SetAutomatedRouting(true);
        }
      });

  Queue(queue_, ids, true);
  Queue(queue_, {later[0]}, true);
  Queue(queue_, {later[1]}, false);
  for (int i = 0; i < 4 && GetTag(*host_, later[1]) == "(none)"; i++)
  {
    loop_.RunOnce();
  }

  EXPECT_EQ(GetSynchronizationUuid(), GetTag(*host_, later[1]));
  // The replayed instance closed by the new one may travel on its own, while
  // the first batch is still on the wire.
  EXPECT_EQ(8u, stow.CountInstances());
  EXPECT_EQ((Counters{8, 0, 6 * MEBIBYTE + 20}), Delta());
}

// An instance that cannot be read, in a batch read ahead that is given back
// because the destination went away meanwhile, is dropped like the others,
// not counted as an error.
TEST_F(WatchWorkerTest, UnreadableInstanceOfABatchGivenBackIsNotAnError)
{
  StowServer stow(*host_);
  Connect(MakeDicomWebServer());
  const std::vector<std::string> ids = AddInstances(*host_, 6, MEBIBYTE);
  const std::vector<std::string> unreadable = AddInstances(*host_, 1, 10, 6);
  host_->SetInstanceDescription(unreadable[0], ParseJson(R"({"ID": "instance-6"})"));
  const uint64_t droppedBefore = countDropped_.load();

  stow.SetOnRequest(
      [&](size_t batch)
      {
        if (batch == 0)
        {
          ASSERT_TRUE(
              FakeHost::WaitUntil([&] { return WasRequested(*host_, "/instances/" + unreadable[0]); }));
          PluginConfiguration::Lock lock;
          lock.GetConfiguration().Disconnect();
        }
      });

  Queue(queue_, ids, false);
  Queue(queue_, unreadable, false);
  loop_.RunOnce();
  loop_.RunOnce();

  EXPECT_EQ((Counters{6, 0, 6 * MEBIBYTE}), Delta());
  EXPECT_EQ(droppedBefore + 1, countDropped_.load());
  EXPECT_EQ(0u, queue_.CountWaiting());
  Json::Value failures;
  failures_.Format(failures);
  EXPECT_EQ(0u, failures.size());
}

// Instances that trickle in while a batch travels fill the next batch until
// the first has ended, rather than closing it after 100 ms of quiet.
TEST_F(WatchWorkerTest, InstancesArrivingWhileABatchTravelsFillTheNextOne)
{
  StowServer stow(*host_);
  Connect(MakeDicomWebServer());
  const std::vector<std::string> ids = AddInstances(*host_, 4, 10);

  stow.SetOnRequest(
      [&](size_t batch)
      {
        if (batch == 0)
        {
          // A slow destination, and a modality sending one instance every
          // 150 ms meanwhile: gaps longer than the 100 ms queue wait, which
          // would close a batch that is filling. The pauses are the scenario,
          // not a wait for something to happen.
          for (size_t i = 1; i < ids.size(); i++)
          {
            Queue(queue_, {ids[i]}, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
          }
        }
      });

  Queue(queue_, {ids[0]}, false);
  loop_.RunOnce();

  EXPECT_EQ((std::vector<size_t>{1, 3}), stow.GetBatches());
  EXPECT_EQ((Counters{4, 0, 40}), Delta());
}

// A destination acknowledges instances by their SOP Instance UID: two
// instances that share one never travel in the same batch, so that one
// acknowledgement never stands for both.
TEST_F(WatchWorkerTest, InstancesSharingASopInstanceUidTravelInTwoBatches)
{
  StowServer stow(*host_);
  Connect(MakeDicomWebServer());
  host_->AddInstance("patient-a", MakeSopInstanceUid(1), std::string(10, 'x'));
  host_->AddInstance("patient-b", MakeSopInstanceUid(1), std::string(10, 'x'));
  host_->AddInstance("other", MakeSopInstanceUid(2), std::string(10, 'x'));

  Queue(queue_, {"patient-a", "patient-b", "other"}, false);
  RunUntilDrained();

  EXPECT_EQ((std::vector<size_t>{1, 2}), stow.GetBatches());
  EXPECT_EQ((Counters{3, 0, 30}), Delta());
  EXPECT_EQ(GetSynchronizationUuid(), GetTag(*host_, "patient-a"));
  EXPECT_EQ(GetSynchronizationUuid(), GetTag(*host_, "patient-b"));
}

// A batch reads its settings once; when they change while it fills (here a
// forced replay renews the synchronization UUID and queues an instance sent
// under the old one), the instance taken under the new settings starts the
// next batch instead of being skipped as sent under the old UUID.
TEST_F(WatchWorkerTest, InstanceTakenUnderNewSettingsStartsTheNextBatch)
{
  StowServer stow(*host_);
  Connect(MakeDicomWebServer());
  const std::vector<std::string> ids = AddInstances(*host_, 2, 10);
  host_->SetInstanceMetadata(ids[1], "4455", GetSynchronizationUuid());  // sent before

  bool replayed = false;
  host_->SetHostRestHook(
      [&](const FakeHost::HostRestCall& call) -> std::optional<FakeHost::HostRestAnswer>
      {
        if (!replayed && call.uri == "/instances/" + ids[0] + "/file")
        {
          replayed = true;
          {
            PluginConfiguration::Lock lock;
            lock.GetConfiguration().TouchSynchronizationUuid();
          }
          Queue(queue_, {ids[1]}, true);
        }
        return std::nullopt;
      });

  Queue(queue_, {ids[0]}, false);
  loop_.RunOnce();
  loop_.RunOnce();

  EXPECT_EQ((std::vector<size_t>{1, 1}), stow.GetBatches());
  EXPECT_EQ(GetSynchronizationUuid(), GetTag(*host_, ids[1]));
  EXPECT_EQ((Counters{2, 0, 20}), Delta());
}

// A worker stopped while one batch travels and the next is read ahead (not
// full yet) loses nothing: the batch on the wire is finished, the one read
// ahead goes back to the queue, in order, and the next worker sends it.
TEST_F(WatchWorkerTest, WorkerStoppedDuringAReadAheadLosesNothing)
{
  StowServer stow(*host_);
  Connect(MakeDicomWebServer());
  const std::vector<std::string> ids = AddInstances(*host_, 10, MEBIBYTE);
  const std::string uuid = GetSynchronizationUuid();

  stow.SetOnRequest(
      [&](size_t batch)
      {
        if (batch == 0)
        {
          ASSERT_TRUE(WaitForFileReads(*host_, 10));
          watchInstancesContinue_ = false;  // as a stop does, before it joins the worker
        }
      });

  {
    boost::mutex::scoped_lock lock(threadsControlMutex_);
    StartWorker(watchInstancesContinue_, watchInstancesThread_, WatchInstancesWorker);
  }
  Queue(pendingInstances_, ids, false);
  ASSERT_TRUE(FakeHost::WaitUntil([&] { return !watchInstancesContinue_; }));
  StopWorkers();

  EXPECT_EQ((std::vector<size_t>{6}), stow.GetBatches());
  EXPECT_EQ(4u, pendingInstances_.CountWaiting());
  EXPECT_EQ("(none)", GetTag(*host_, ids[6]));

  stow.SetOnRequest(nullptr);
  {
    boost::mutex::scoped_lock lock(threadsControlMutex_);
    StartWorker(watchInstancesContinue_, watchInstancesThread_, WatchInstancesWorker);
  }
  // Counted once tagged: the counters are the last step of a batch.
  EXPECT_TRUE(FakeHost::WaitUntil([&] { return Delta().success == 10; }));
  EXPECT_EQ(uuid, GetTag(*host_, ids.back()));
  EXPECT_EQ((std::vector<size_t>{6, 4}), stow.GetBatches());
  EXPECT_EQ((Counters{10, 0, 10 * MEBIBYTE}), Delta());
}

TEST_F(WatchWorkerTest, EmptyQueueReturnsAfterTheWait)
{
  loop_.RunOnce();
  EXPECT_EQ((Counters{0, 0, 0}), Delta());
  EXPECT_TRUE(host_->GetHostRestCalls().empty());
}

TEST_F(WatchWorkerTest, WorkerThreadSendsQueuedInstancesUntilStopped)
{
  StowServer stow(*host_);
  Connect(MakeDicomWebServer());
  const std::vector<std::string> ids = AddInstances(*host_, 3, 10);
  const std::string uuid = GetSynchronizationUuid();

  {
    boost::mutex::scoped_lock lock(threadsControlMutex_);
    StartWorker(watchInstancesContinue_, watchInstancesThread_, WatchInstancesWorker);
  }

  Queue(pendingInstances_, ids, false);
  EXPECT_TRUE(FakeHost::WaitUntil([&] { return GetTag(*host_, ids[2]) == uuid; }));

  StopWorkers();
  EXPECT_FALSE(watchInstancesContinue_);
  EXPECT_FALSE(watchInstancesThread_.joinable());

  // Queued while stopped: it waits for the next worker.
  const std::vector<std::string> later = AddInstances(*host_, 1, 10, 3);
  Queue(pendingInstances_, later, false);
  EXPECT_EQ(1u, pendingInstances_.GetSize());
}

namespace
{
class HistoryScanTest : public ::testing::Test
{
protected:
  FakeHost* host_ = nullptr;
  Velkarn::SharedMessageQueue queue_;
  std::atomic<bool> keepRunning_{true};

  void SetUp() override { host_ = &SetUpPlugin(); }

  void TearDown() override { StopWorkers(); }

  std::vector<std::string> GetRequestedPages() const
  {
    std::vector<std::string> uris;
    for (const FakeHost::HostRestCall& call : host_->GetHostRestCalls())
    {
      EXPECT_FALSE(call.throughPlugins);
      uris.push_back(call.uri);
    }
    return uris;
  }

  // Runs the scan on its own thread; false when it had to be stopped because
  // it did not end by itself within a few seconds.
  bool ScanEndsByItself()
  {
    std::atomic<bool> ended(false);
    keepRunning_ = true;
    std::thread scan(
        [&]
        {
          ScanAllChanges(queue_, keepRunning_);
          ended = true;
        });
    const bool result = FakeHost::WaitUntil([&] { return ended.load(); });
    keepRunning_ = false;
    scan.join();
    keepRunning_ = true;
    return result;
  }

  void AnswerChangesWith(const FakeHost::HostRestAnswer& answer)
  {
    host_->SetHostRestHook(
        [answer](const FakeHost::HostRestCall& call) -> std::optional<FakeHost::HostRestAnswer>
        {
          if (call.uri.compare(0, 8, "/changes") == 0)
          {
            return answer;
          }
          return std::nullopt;
        });
  }
};

const char* const SCAN_COMPLETE =
    "Zenbar cloud: The entire history of changes has been scanned by the synchronization threads";

std::string PageUri(int64_t since)
{
  return "/changes?limit=" + std::to_string(SCAN_PAGE_CHANGES) + "&since=" + std::to_string(since);
}
}  // namespace

TEST_F(HistoryScanTest, EmptyHistoryTakesOneRequest)
{
  ScanAllChanges(queue_, keepRunning_);

  EXPECT_EQ(std::vector<std::string>{PageUri(0)}, GetRequestedPages());
  EXPECT_EQ(0u, queue_.GetSize());
  EXPECT_TRUE(host_->HasExactLog(VelkarnPluginLogSeverity_Notice, SCAN_COMPLETE));
  EXPECT_TRUE(keepRunning_);
}

TEST_F(HistoryScanTest, PagesFollowTheCursorAndQueueReplays)
{
  std::vector<Queued> expected;
  int64_t lastOfFirstPage = 0;
  int64_t lastOfSecondPage = 0;
  for (size_t i = 0; i < 2 * SCAN_PAGE_CHANGES + SCAN_PAGE_CHANGES / 2; i++)
  {
    const int64_t seq = host_->AddChange("NewInstance", "Instance", "id-" + std::to_string(i));
    expected.emplace_back("id-" + std::to_string(i), true);
    if (i + 1 == SCAN_PAGE_CHANGES)
    {
      lastOfFirstPage = seq;
    }
    if (i + 1 == 2 * SCAN_PAGE_CHANGES)
    {
      lastOfSecondPage = seq;
    }
  }

  ScanAllChanges(queue_, keepRunning_);

  EXPECT_EQ((std::vector<std::string>{PageUri(0), PageUri(lastOfFirstPage), PageUri(lastOfSecondPage)}),
            GetRequestedPages());
  EXPECT_EQ(expected, Drain(queue_));
  EXPECT_TRUE(host_->HasExactLog(VelkarnPluginLogSeverity_Notice, SCAN_COMPLETE));
}

TEST_F(HistoryScanTest, OnlyNewInstancesAreQueued)
{
  host_->AddChange("NewPatient", "Patient", "p");
  host_->AddChange("NewInstance", "Instance", "a");
  host_->AddChange("Deleted", "Instance", "a");
  host_->AddChange("StableStudy", "Study", "s");
  host_->AddChange("newinstance", "Instance", "lower-case");
  host_->AddChange("NewInstance", "Instance", "b");

  ScanAllChanges(queue_, keepRunning_);

  EXPECT_EQ((std::vector<Queued>{{"a", true}, {"b", true}}), Drain(queue_));
}

TEST_F(HistoryScanTest, MalformedPagesEndTheScan)
{
  struct PageCase
  {
    const char* page;
    size_t queued;  // instances queued before the fault
  };

  const PageCase cases[] = {
      {R"([])", 0},
      {R"("Changes")", 0},
      {R"({"Changes": {}, "Done": true, "Last": 1})", 0},
      {R"({"Changes": [{"ChangeType": "NewInstance", "ID": "a"}], "Done": "true", "Last": 1})", 0},
      {R"({"Changes": [], "Last": 1})", 0},
      {R"({"Changes": [{"ChangeType": "NewInstance", "ID": "a"}], "Done": true})", 0},
      {R"({"Changes": [{"ChangeType": "NewInstance", "ID": "a"}, 5], "Done": true, "Last": 2})", 1},
      {R"({"Changes": [{"ChangeType": "NewInstance", "ID": "a"}, {"ID": "b"}], "Done": true, "Last": 2})", 1},
      {R"({"Changes": [{"ChangeType": 3, "ID": "a"}], "Done": true, "Last": 1})", 0},
      {R"({"Changes": [{"ChangeType": "NewInstance"}], "Done": true, "Last": 1})", 0},
      {R"({"Changes": [{"ChangeType": "NewInstance", "ID": 7}], "Done": true, "Last": 1})", 0},
      {R"({"Changes": [], "Done": true, "Last": "7"})", 0},
      {R"({"Changes": [], "Done": true, "Last": -1})", 0},
      {R"({"Changes": [], "Done": true, "Last": 1.5})", 0},
      // A cursor that does not advance before the end would be asked forever.
      {R"({"Changes": [{"ChangeType": "NewInstance", "ID": "a"}], "Done": false, "Last": 0})", 0},
  };

  for (const PageCase& c : cases)
  {
    host_->ClearLogs();
    host_->ClearHostRestCalls();
    AnswerChangesWith(FakeHost::HostRestAnswer{VelkarnPluginErrorCode_Success, c.page});

    ASSERT_TRUE(ScanEndsByItself()) << c.page;

    EXPECT_EQ(c.queued, Drain(queue_).size()) << c.page;
    EXPECT_EQ(1u, host_->GetHostRestCalls().size()) << c.page;
    EXPECT_TRUE(host_->HasExactLog(VelkarnPluginLogSeverity_Error,
                                   "Exception encountered in synchronization threads: Bad file format"))
        << c.page;
    EXPECT_FALSE(host_->HasLog(VelkarnPluginLogSeverity_Notice, SCAN_COMPLETE)) << c.page;
  }
}

TEST_F(HistoryScanTest, HostFailuresEndTheScan)
{
  struct FailureCase
  {
    FakeHost::HostRestAnswer answer;
    const char* logged;
  };

  const FailureCase cases[] = {
      {{VelkarnPluginErrorCode_UnknownResource, ""},
       "Exception encountered in synchronization threads: Internal error"},
      {{VelkarnPluginErrorCode_InexistentItem, ""},
       "Exception encountered in synchronization threads: Internal error"},
      {{VelkarnPluginErrorCode_Database, ""},
       "Exception encountered in synchronization threads: Error with the database engine"},
      {{VelkarnPluginErrorCode_Success, "not JSON"},
       "Exception encountered in synchronization threads: Bad file format"},
  };

  for (const FailureCase& c : cases)
  {
    host_->ClearLogs();
    AnswerChangesWith(c.answer);
    ScanAllChanges(queue_, keepRunning_);
    EXPECT_TRUE(host_->HasExactLog(VelkarnPluginLogSeverity_Error, c.logged)) << c.logged;
  }

  // "Not found" is reported where it is raised, with its details.
  host_->ClearLogs();
  AnswerChangesWith({VelkarnPluginErrorCode_UnknownResource, ""});
  ScanAllChanges(queue_, keepRunning_);
  EXPECT_TRUE(host_->HasExactLog(VelkarnPluginLogSeverity_Error, "Internal error: Cannot get changes"));
  EXPECT_EQ(0u, queue_.GetSize());
}

TEST_F(HistoryScanTest, ClearedFlagStopsTheScan)
{
  keepRunning_ = false;
  host_->AddChange("NewInstance", "Instance", "a");
  ScanAllChanges(queue_, keepRunning_);
  EXPECT_TRUE(host_->GetHostRestCalls().empty());

  // A scan of 1000 changes (ten pages) stopped after its first page.
  for (size_t i = 0; i < 1000; i++)
  {
    host_->AddChange("NewInstance", "Instance", "id-" + std::to_string(i));
  }

  pendingInstances_.Clear();
  {
    boost::mutex::scoped_lock lock(threadsControlMutex_);
    StartWorker(scanAllChangesContinue_, scanAllChangesThread_, ScanAllChangesWorker);
  }
  ASSERT_TRUE(FakeHost::WaitUntil([] { return pendingInstances_.GetSize() >= 100; }));
  StopWorkers();

  EXPECT_FALSE(scanAllChangesThread_.joinable());
  EXPECT_LT(pendingInstances_.GetSize(), 1001u);
  EXPECT_FALSE(host_->HasLog(VelkarnPluginLogSeverity_Notice, SCAN_COMPLETE));
}
