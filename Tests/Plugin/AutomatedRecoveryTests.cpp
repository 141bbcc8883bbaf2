#include "Plugin/PendingInstance.h"
#include "Plugin/SynchronizationActivity.h"
#include "Plugin/SynchronizationLoop.h"
#include "Tests/Plugin/SynchronizationTesting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace SynchronizationTesting;

namespace
{
// A STOW-RS destination whose answer the test sets: a status (0: nothing
// answers), or acknowledgements of every instance but the "refused" ones.
class ScriptedStowServer
{
public:
  explicit ScriptedStowServer(FakeHost& host) : state_(std::make_shared<State>())
  {
    std::shared_ptr<State> state = state_;
    host.SetRemoteHttpHandler(
        [state](const FakeHost::RemoteHttpRequest& request, const _VelkarnPluginCallRemoteHttp&)
        { return state->Answer(request); });
  }

  void SetStatus(uint16_t status)
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->status = status;
  }

  void Refuse(const std::string& uid)
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->refused.push_back(uid);
  }

  void AcceptEverything()
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->refused.clear();
    state_->status = 200;
  }

  size_t CountRequests() const
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->requests;
  }

  size_t CountAnswered() const
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->answered;
  }

  // Called as each request arrives, before it is answered, without the
  // server's lock, with the number of requests received before it and the
  // request's body.
  void SetOnRequest(std::function<void(size_t, const std::string&)> hook)
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->onRequest = std::move(hook);
  }

private:
  struct State
  {
    std::mutex mutex;
    uint16_t status = 200;
    std::vector<std::string> refused;
    size_t requests = 0;
    size_t answered = 0;
    std::function<void(size_t, const std::string&)> onRequest;

    FakeHost::RemoteHttpAnswer Answer(const FakeHost::RemoteHttpRequest& request)
    {
      std::function<void(size_t, const std::string&)> hook;
      size_t before = 0;
      {
        std::lock_guard<std::mutex> lock(mutex);
        hook = onRequest;
        before = requests++;
      }
      if (hook)
      {
        hook(before, request.body);
      }

      std::lock_guard<std::mutex> lock(mutex);
      answered++;

      FakeHost::RemoteHttpAnswer answer;
      if (status != 200)
      {
        answer.code = VelkarnPluginErrorCode_NetworkProtocol;
        answer.status = status;
        return answer;
      }

      Json::Value body;
      body["00081199"]["Value"] = Json::arrayValue;
      for (size_t i = 0; i < 100; i++)
      {
        const std::string uid = MakeSopInstanceUid(i);
        if (std::find(refused.begin(), refused.end(), uid) == refused.end())
        {
          Json::Value item;
          item["00081155"]["Value"].append(uid);
          body["00081199"]["Value"].append(item);
        }
      }
      answer.body = ToJson(body);
      return answer;
    }
  };

  std::shared_ptr<State> state_;
};

void SetAutomatedRecovery(bool value)
{
  PluginConfiguration::Lock lock;
  lock.GetConfiguration().SetAutomatedRecovery(value);
}

void Queue(Velkarn::SharedMessageQueue& queue, const std::vector<std::string>& ids)
{
  for (const std::string& id : ids)
  {
    queue.Enqueue(new PendingInstance(id, false));
  }
}

class AutomatedRecoveryTest : public ::testing::Test
{
protected:
  FakeHost* host_ = nullptr;
  Velkarn::SharedMessageQueue queue_;
  std::atomic<bool> keepRunning_{true};
  RecentFailures failures_;
  uint64_t successBefore_ = 0;
  uint64_t errorsBefore_ = 0;

  void SetUp() override
  {
    host_ = &SetUpPlugin();
    Connect(MakeDicomWebServer());
    SetAutomatedRecovery(true);
    successBefore_ = countSuccess_.load();
    errorsBefore_ = countErrors_.load();
  }

  void TearDown() override { StopWorkers(); }

  uint64_t Successes() const { return countSuccess_.load() - successBefore_; }
  uint64_t Errors() const { return countErrors_.load() - errorsBefore_; }

  Json::Value Failures() const
  {
    Json::Value result;
    failures_.Format(result);
    return result;
  }
};
}  // namespace

TEST_F(AutomatedRecoveryTest, BackoffDoublesUpToFiveMinutes)
{
  using std::chrono::milliseconds;
  const std::pair<unsigned int, milliseconds> cases[] = {
      {1, milliseconds(1000)},   {2, milliseconds(2000)},    {3, milliseconds(4000)},
      {9, milliseconds(256000)}, {10, milliseconds(300000)}, {1000, milliseconds(300000)}};
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.second, SynchronizationLoop::GetBackoff(std::chrono::seconds(1), c.first)) << c.first;
  }
}

TEST_F(AutomatedRecoveryTest, OutageIsWaitedOutAndNothingIsCountedOrLost)
{
  ScriptedStowServer destination(*host_);
  SynchronizationLoop loop(queue_, keepRunning_, failures_, nullptr, std::chrono::milliseconds(1));
  const std::vector<std::string> ids = AddInstances(*host_, 4, 10);

  for (uint16_t status : {0, 503, 429, 401, 403, 408})
  {
    const uint64_t successes = Successes();
    destination.SetStatus(status);
    Queue(queue_, ids);
    loop.RunOnce();

    // Held back, untagged, uncounted; the next instances keep queuing.
    EXPECT_EQ(4u, loop.CountHeldInstances()) << status;
    EXPECT_EQ(4u, retryingInstances_.load());
    Queue(queue_, AddInstances(*host_, 1, 10, 4));
    const size_t requests = destination.CountRequests();
    loop.RunOnce();
    EXPECT_EQ(requests + 1, destination.CountRequests()) << "retried, status " << status;
    EXPECT_EQ(4u, loop.CountHeldInstances());
    EXPECT_EQ(1u, queue_.GetSize());
    EXPECT_EQ(successes, Successes());
    EXPECT_EQ(0u, Errors());
    EXPECT_NE(GetSynchronizationUuid(), GetTag(*host_, ids[0]));

    // Back again: the held batch goes first, then the queue.
    destination.SetStatus(200);
    loop.RunOnce();
    EXPECT_EQ(0u, loop.CountHeldInstances());
    EXPECT_EQ(0u, retryingInstances_.load());
    EXPECT_EQ(GetSynchronizationUuid(), GetTag(*host_, ids[3]));
    while (queue_.GetSize() > 0)
    {
      loop.RunOnce();
    }
    EXPECT_EQ(GetSynchronizationUuid(), GetTag(*host_, "instance-4"));
    EXPECT_EQ(0u, Errors());
    EXPECT_TRUE(Failures().empty());

    PluginConfiguration::Lock lock;
    lock.GetConfiguration().TouchSynchronizationUuid();  // so that the next round sends them again
  }
  EXPECT_EQ(6u * 5u, Successes());
}

// A batch that went on the wire while the batch before it awaited its answer
// waits for that batch's retry when it finds the destination unreachable,
// even though the destination took the later batch: the held batch goes
// first, the later one is neither tagged nor counted and travels again
// after it.
TEST_F(AutomatedRecoveryTest, TheBatchSentAfterAHeldBatchWaitsForItsRetry)
{
  ScriptedStowServer destination(*host_);
  SynchronizationLoop loop(queue_, keepRunning_, failures_, nullptr, std::chrono::milliseconds(1));
  // Two batches of six; the first one's instances are a little smaller, to
  // tell its request apart.
  std::vector<std::string> ids = AddInstances(*host_, 6, 1024 * 1024 - 4096);
  for (const std::string& id : AddInstances(*host_, 6, 1024 * 1024, 6))
  {
    ids.push_back(id);
  }
  const std::string uuid = GetSynchronizationUuid();

  destination.SetOnRequest(
      [&](size_t, const std::string& body)
      {
        if (body.size() < 6 * 1024 * 1024)
        {
          // The second batch is answered first, and accepted; then the
          // destination goes away.
          EXPECT_TRUE(FakeHost::WaitUntil([&] { return destination.CountAnswered() == 1; }));
          destination.SetStatus(503);
        }
      });
  Queue(queue_, ids);
  loop.RunOnce();
  EXPECT_EQ(6u, loop.CountHeldInstances());
  EXPECT_EQ(2u, destination.CountRequests());
  EXPECT_EQ(6u, queue_.CountWaiting());
  EXPECT_EQ("(none)", GetTag(*host_, ids[6]));
  EXPECT_EQ(0u, Successes());

  destination.SetOnRequest(nullptr);
  destination.SetStatus(200);
  loop.RunOnce();
  EXPECT_EQ(3u, destination.CountRequests());
  EXPECT_EQ(uuid, GetTag(*host_, ids[5]));
  EXPECT_EQ("(none)", GetTag(*host_, ids[6]));

  loop.RunOnce();
  EXPECT_EQ(4u, destination.CountRequests());
  EXPECT_EQ(uuid, GetTag(*host_, ids[11]));
  EXPECT_EQ(12u, Successes());
  EXPECT_EQ(0u, Errors());
}

TEST_F(AutomatedRecoveryTest, RefusalsAreCountedRememberedAndNotRetried)
{
  ScriptedStowServer destination(*host_);
  SynchronizationLoop loop(queue_, keepRunning_, failures_, nullptr, std::chrono::milliseconds(1));
  const std::vector<std::string> ids = AddInstances(*host_, 3, 10);

  // One instance refused: the others are tagged and count as sent, and
  // their delivery is the last success.
  destination.Refuse(MakeSopInstanceUid(1));
  Queue(queue_, ids);
  const auto start = SynchronizationActivity::Clock::now();
  loop.RunOnce();
  const SynchronizationActivity::Snapshot activity = synchronizationActivity_.GetSnapshot();
  EXPECT_TRUE(activity.hasLastSuccess);
  EXPECT_GE(activity.lastSuccess, start);
  EXPECT_TRUE(activity.hasLastError);

  EXPECT_EQ(0u, loop.CountHeldInstances());
  EXPECT_EQ(2u, Successes());
  EXPECT_EQ(1u, Errors());
  const std::string uuid = GetSynchronizationUuid();
  EXPECT_EQ(uuid, GetTag(*host_, ids[0]));
  EXPECT_EQ("(none)", GetTag(*host_, ids[1]));
  EXPECT_EQ(uuid, GetTag(*host_, ids[2]));

  Json::Value failures = Failures();
  ASSERT_EQ(1u, failures.size());
  EXPECT_EQ(ids[1], failures[0]["ID"].asString());
  EXPECT_EQ(MakeSopInstanceUid(1), failures[0]["SOPInstanceUID"].asString());
  EXPECT_EQ("Not acknowledged by the DICOMweb server", failures[0]["Reason"].asString());

  // A 4xx refuses the whole batch: counted, remembered, not retried.
  destination.SetStatus(400);
  Queue(queue_, AddInstances(*host_, 2, 10, 3));
  loop.RunOnce();
  EXPECT_EQ(0u, loop.CountHeldInstances());
  EXPECT_EQ(3u, Errors());
  failures = Failures();
  ASSERT_EQ(3u, failures.size());
  EXPECT_EQ("instance-4", failures[0]["ID"].asString()) << "newest first";
  EXPECT_EQ("HTTP status 400", failures[0]["Reason"].asString());

  // Sent again (a retry of the failure list): refused once more, the row
  // counts one more attempt; delivered, the row goes.
  Queue(queue_, {"instance-4"});
  loop.RunOnce();
  failures = Failures();
  ASSERT_EQ(3u, failures.size());
  EXPECT_EQ(2u, failures[0]["Attempts"].asUInt64());
  destination.AcceptEverything();
  Queue(queue_, {"instance-4", ids[1]});
  loop.RunOnce();
  failures = Failures();
  ASSERT_EQ(1u, failures.size());
  EXPECT_EQ("instance-3", failures[0]["ID"].asString());
}

TEST_F(AutomatedRecoveryTest, WithTheOptionOffAnOutageIsCountedAsBefore)
{
  SetAutomatedRecovery(false);
  ScriptedStowServer destination(*host_);
  SynchronizationLoop loop(queue_, keepRunning_, failures_, nullptr, std::chrono::milliseconds(1));

  destination.SetStatus(503);
  destination.Refuse(MakeSopInstanceUid(0));
  Queue(queue_, AddInstances(*host_, 3, 10));
  loop.RunOnce();

  EXPECT_EQ(0u, loop.CountHeldInstances());
  EXPECT_EQ(3u, Errors());
  EXPECT_EQ(3u, Failures().size());
  EXPECT_EQ("HTTP status 503", Failures()[0]["Reason"].asString());

  // A refusal of one instance still fails the whole batch.
  destination.SetStatus(200);
  Queue(queue_, AddInstances(*host_, 3, 10, 0));
  loop.RunOnce();
  EXPECT_EQ(0u, Successes());
  EXPECT_EQ(6u, Errors());
  EXPECT_EQ("(none)", GetTag(*host_, "instance-1"));
}

TEST_F(AutomatedRecoveryTest, ChangesOfTheConfigurationEndTheWaitAtOnce)
{
  ScriptedStowServer destination(*host_);
  destination.SetStatus(503);

  struct Case
  {
    const char* name;
    std::function<void()> change;
    uint64_t errorsAfter;  // what becomes of the held batch
  };
  const Case cases[] = {
      {"option switched off", [] { SetAutomatedRecovery(false); }, 2},
      {"disconnected",
       []
       {
         PluginConfiguration::Lock lock;
         lock.GetConfiguration().Disconnect();
       },
       0},
  };

  for (const Case& c : cases)
  {
    host_ = &SetUpPlugin();
    ScriptedStowServer failing(*host_);
    failing.SetStatus(503);
    Connect(MakeDicomWebServer());
    SetAutomatedRecovery(true);
    errorsBefore_ = countErrors_.load();

    // An hour of back-off: only the change can end it.
    SynchronizationLoop loop(queue_, keepRunning_, failures_, nullptr, std::chrono::hours(1));
    Queue(queue_, AddInstances(*host_, 2, 10));
    loop.RunOnce();
    ASSERT_EQ(2u, loop.CountHeldInstances()) << c.name;

    std::future<void> retry = std::async(std::launch::async, [&loop] { loop.RunOnce(); });
    c.change();
    const bool ended = retry.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!ended)
    {
      keepRunning_ = false;  // Release the loop before failing
    }
    retry.wait();
    EXPECT_TRUE(ended) << c.name;
    EXPECT_EQ(0u, loop.CountHeldInstances()) << c.name;
    EXPECT_EQ(c.errorsAfter, Errors()) << c.name;
  }
}

TEST_F(AutomatedRecoveryTest, StopFlagEndsTheWaitAndPutsTheHeldBatchBack)
{
  ScriptedStowServer destination(*host_);
  destination.SetStatus(0);

  auto loop =
      std::make_unique<SynchronizationLoop>(queue_, keepRunning_, failures_, nullptr, std::chrono::hours(1));
  const std::vector<std::string> ids = AddInstances(*host_, 2, 10);
  Queue(queue_, ids);
  loop->RunOnce();
  ASSERT_EQ(2u, retryingInstances_.load());
  ASSERT_EQ(0u, queue_.CountWaiting());

  // As a stop does: the flag, then the wake-up of whoever waits.
  std::future<void> retry = std::async(std::launch::async, [&loop] { loop->RunOnce(); });
  keepRunning_ = false;
  PluginConfiguration::WakeWaiters();
  EXPECT_EQ(std::future_status::ready, retry.wait_for(std::chrono::seconds(30)));
  retry.wait();

  // The held instances wait in the queue, first, for the next worker.
  EXPECT_EQ(0u, retryingInstances_.load());
  EXPECT_EQ(0u, Errors());
  queue_.Enqueue(new PendingInstance("later", false));
  std::vector<std::string> queued;
  while (std::unique_ptr<Velkarn::IDynamicObject> element{queue_.Dequeue(-1)})
  {
    queued.push_back(dynamic_cast<const PendingInstance&>(*element).GetInstanceId());
  }
  EXPECT_EQ((std::vector<std::string>{ids[0], ids[1], "later"}), queued);
  loop.reset();
}
