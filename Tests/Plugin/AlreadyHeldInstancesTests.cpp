#include "Plugin/PendingInstance.h"
#include "Plugin/SynchronizationActivity.h"
#include "Plugin/SynchronizationLoop.h"
#include "Tests/Plugin/SynchronizationTesting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace SynchronizationTesting;

namespace
{
const char* const ALREADY_HELD =
    "the destination already holds another instance with this SOP Instance UID (STOW-RS failure reason "
    "0x0111)";

// A STOW-RS destination that gives its answers in order, one per request.
class AnswersInOrder
{
public:
  AnswersInOrder(FakeHost& host, const std::vector<FakeHost::RemoteHttpAnswer>& answers)
      : state_(std::make_shared<State>())
  {
    state_->answers.assign(answers.begin(), answers.end());
    std::shared_ptr<State> state = state_;
    host.SetRemoteHttpHandler(
        [state](const FakeHost::RemoteHttpRequest&, const _VelkarnPluginCallRemoteHttp&)
        {
          std::lock_guard<std::mutex> lock(state->mutex);
          state->requests++;
          if (state->answers.empty())
          {
            FakeHost::RemoteHttpAnswer none;
            none.code = VelkarnPluginErrorCode_NetworkProtocol;
            none.status = 400;
            return none;
          }
          FakeHost::RemoteHttpAnswer answer = state->answers.front();
          state->answers.pop_front();
          return answer;
        });
  }

  size_t CountRequests() const
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->requests;
  }

private:
  struct State
  {
    std::mutex mutex;
    std::deque<FakeHost::RemoteHttpAnswer> answers;
    size_t requests = 0;
  };

  std::shared_ptr<State> state_;
};

FakeHost::RemoteHttpAnswer Failing(uint16_t status)
{
  FakeHost::RemoteHttpAnswer answer;
  answer.code = VelkarnPluginErrorCode_NetworkProtocol;
  answer.status = status;
  return answer;
}

// 409: every instance of the batch is already held.
FakeHost::RemoteHttpAnswer AllAlreadyHeld(size_t count)
{
  Json::Value body;
  for (size_t i = 0; i < count; i++)
  {
    Json::Value item;
    item["00081155"]["vr"] = "UI";
    item["00081155"]["Value"].append(MakeSopInstanceUid(i));
    item["00081197"]["vr"] = "US";
    item["00081197"]["Value"].append(0x0111);
    body["00081198"]["Value"].append(item);
  }
  FakeHost::RemoteHttpAnswer answer = Failing(409);
  answer.headers["Content-Type"] = "application/dicom+json";
  answer.body = ToJson(body);
  return answer;
}

// "Already held" means "sent" only for the instances that this plug-in sent
// in an earlier attempt whose answer was lost: the retry of a batch held
// after no answer, a 500, 502 or 504. After an answer that said "not now"
// (429), or at the first attempt, it is a refusal: another instance may
// share the UID. Never tagged, then.
TEST(AlreadyHeldInstances, CountAsSentOnlyAfterALostAnswer)
{
  struct Case
  {
    const char* name;
    std::vector<FakeHost::RemoteHttpAnswer> answers;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"the retry after a lost answer", {Failing(504), AllAlreadyHeld(3)}, true},
      {"the retry after a server error", {Failing(500), AllAlreadyHeld(3)}, true},
      {"the retry after a 429", {Failing(429), AllAlreadyHeld(3)}, false},
      {"the first attempt", {AllAlreadyHeld(3)}, false},
  };

  for (const Case& tested : cases)
  {
    FakeHost& host = SetUpPlugin();
    Connect(MakeDicomWebServer());
    {
      PluginConfiguration::Lock lock;
      lock.GetConfiguration().SetAutomatedRecovery(true);
    }
    AnswersInOrder destination(host, tested.answers);
    const std::vector<std::string> ids = AddInstances(host, 3, 10);

    Velkarn::SharedMessageQueue queue;
    for (const std::string& id : ids)
    {
      queue.Enqueue(new PendingInstance(id, false));
    }
    std::atomic<bool> keepRunning(true);
    RecentFailures failures;
    const uint64_t successBefore = countSuccess_.load();
    const uint64_t errorsBefore = countErrors_.load();

    SynchronizationLoop loop(queue, keepRunning, failures, nullptr, std::chrono::milliseconds(1));
    while (destination.CountRequests() < tested.answers.size())
    {
      loop.RunOnce();
    }
    EXPECT_EQ(0u, loop.CountHeldInstances()) << tested.name;

    const std::string uuid = GetSynchronizationUuid();
    Json::Value listed;
    failures.Format(listed);
    if (tested.sent)
    {
      EXPECT_EQ(3u, countSuccess_.load() - successBefore) << tested.name;
      EXPECT_EQ(0u, countErrors_.load() - errorsBefore) << tested.name;
      EXPECT_EQ(0u, listed.size()) << tested.name;
      for (const std::string& id : ids)
      {
        EXPECT_EQ(uuid, GetTag(host, id)) << tested.name;
      }
    }
    else
    {
      EXPECT_EQ(0u, countSuccess_.load() - successBefore) << tested.name;
      EXPECT_EQ(3u, countErrors_.load() - errorsBefore) << tested.name;
      ASSERT_EQ(3u, listed.size()) << tested.name;
      EXPECT_EQ(ALREADY_HELD, listed[0]["Reason"].asString()) << tested.name;
      for (const std::string& id : ids)
      {
        EXPECT_EQ("(none)", GetTag(host, id)) << tested.name;
      }
    }
  }
  StopWorkers();
}

// With the option on, a destination that asks for a wait gets at least that
// long before the retry, whatever the back-off says.
TEST(AlreadyHeldInstances, RetryAfterIsTheLeastWait)
{
  FakeHost& host = SetUpPlugin();
  Connect(MakeDicomWebServer());
  {
    PluginConfiguration::Lock lock;
    lock.GetConfiguration().SetAutomatedRecovery(true);
  }
  FakeHost::RemoteHttpAnswer busy = Failing(429);
  busy.headers["Retry-After"] = "600";
  AnswersInOrder destination(host, {busy});

  Velkarn::SharedMessageQueue queue;
  for (const std::string& id : AddInstances(host, 2, 10))
  {
    queue.Enqueue(new PendingInstance(id, false));
  }
  std::atomic<bool> keepRunning(true);
  RecentFailures failures;
  SynchronizationLoop loop(queue, keepRunning, failures, nullptr, std::chrono::milliseconds(1));
  const auto before = std::chrono::system_clock::now();
  loop.RunOnce();

  EXPECT_EQ(2u, loop.CountHeldInstances());
  const SynchronizationActivity::Snapshot activity = synchronizationActivity_.GetSnapshot();
  EXPECT_TRUE(activity.retrying);
  EXPECT_GE(activity.nextRetry, before + std::chrono::seconds(599));
  EXPECT_LE(activity.nextRetry, std::chrono::system_clock::now() + std::chrono::seconds(601));

  keepRunning = false;
  loop.RunOnce();  // The stop ends the wait and gives the batch back
  EXPECT_EQ(0u, loop.CountHeldInstances());
  EXPECT_EQ(1u, destination.CountRequests());
}
}  // namespace
