/*
 * Drives the plug-in's generic DICOMweb client against a scripted STOW-RS destination on loopback
 * and checks how it reads each answer. Each test builds a StowTestDestination whose callback
 * receives the SOP Instance UIDs of every request and returns a canned answer. Send queues the
 * instances on one client and runs Execute once, and the test then inspects the client's
 * TransferReport and the requests the destination recorded. The last test runs the same kind of
 * destination through a SynchronizationLoop on the fake host, so the report's refusals reach the
 * instance tags and the recent-failure list. The fixture's SetUp installs the fake host and its
 * outgoing HTTP handler before each test body runs.
 */
#include "Plugin/DicomWebClient.h"
#include "Plugin/PendingInstance.h"
#include "Plugin/ServerConfiguration.h"
#include "Plugin/SynchronizationLoop.h"
#include "Tests/Harness/StowTestDestination.h"
#include "Tests/Plugin/Loopback/LoopbackFixture.h"
#include "Tests/Plugin/SynchronizationTesting.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <set>

using TestHarness::StowTestDestination;

namespace
{
using SynchronizationTesting::MakeGenericServer;

// Adds the batch-sending helper that the first four tests use; the last test goes through the
// synchronization loop instead.
class GenericStowLoopbackTest : public PluginLoopbackTest
{
protected:
  // Sends "instances" in one batch through the client of "server".
  static std::unique_ptr<ITransferClient> Send(const ServerConfiguration& server,
                                               const std::vector<Instance>& instances, bool& success)
  {
    // Which client reads the answer depends on the record's server and protocol types, which is
    // what OtherKindsKeepTheirReading varies.
    std::unique_ptr<ITransferClient> client = server.CreateClient();
    for (const Instance& instance : instances)
    {
      // Instances are only queued here; the first test's single recorded request shows they leave
      // together in Execute.
      client->AddDicom(instance.sopInstanceUid, instance.file);
    }
    // Success comes back through the reference so that the client, and with it the report, is
    // returned even when Execute fails.
    success = client->Execute();
    return client;
  }
};

// Each instance gets what the answer says of it, whatever the status among
// 200, 202 and 409 and whatever the format: stored, stored with a warning,
// refused with the sentence of its reason, or missing from both sequences.
TEST_F(GenericStowLoopbackTest, EveryInstanceGetsWhatTheAnswerSaysOfIt)
{
  // Four small instances of one study; u keeps their UIDs in order so the cases can name them as
  // u[0] to u[3].
  const std::vector<Instance> instances = MakeInstances({16, 16, 16, 16});
  std::vector<std::string> u;
  for (const Instance& instance : instances)
  {
    u.push_back(instance.sopInstanceUid);
  }

  // One scripted answer and what the report must show afterwards: refused maps each UID to its
  // exact reason sentence and alreadyHeld lists UIDs reported as already present; both left empty
  // means every instance counts as sent.
  struct Case
  {
    const char* name;
    StowTestDestination::Answer answer;
    std::map<std::string, std::string> refused;  // UID -> reason
    std::set<std::string> alreadyHeld;
  };

  // Fills only status, content type and body; headers stay at their defaults.
  auto answer = [](int status, const std::string& contentType, const std::string& body)
  {
    StowTestDestination::Answer result;
    result.status = status;
    result.contentType = contentType;
    result.body = body;
    return result;
  };

  // In the 409 case all four are refused and only u[2], refused with 0x0111, also lands in
  // alreadyHeld. In the XML case the two warned instances appear in neither map, so warnings count
  // as stored. In the last case u[2] is in neither sequence of a 200 answer and gets the fixed
  // not-acknowledged sentence.
  const std::vector<Case> cases = {
      {"200, every instance stored",
       answer(200, "application/dicom+json", StowTestDestination::MakeJsonAnswer(u, {}))},
      {"202 with refusals",
       answer(202, "application/dicom+json",
              StowTestDestination::MakeJsonAnswer({u[0]}, {{u[1], 0xA700}, {u[2], 0xA900}, {u[3], 0x0124}})),
       {{u[1], "the destination is out of resources (STOW-RS failure reason 0xA700)"},
        {u[2], "the destination refused the SOP class (STOW-RS failure reason 0xA900)"},
        {u[3], "not authorised (STOW-RS failure reason 0x0124)"}}},
      {"409, nothing stored",
       answer(409, "application/dicom+json",
              StowTestDestination::MakeJsonAnswer(
                  {}, {{u[0], 0xC000}, {u[1], 0xC000}, {u[2], 0x0111}, {u[3], 0xC122}})),
       {{u[0], "the destination cannot understand the instance (STOW-RS failure reason 0xC000)"},
        {u[1], "the destination cannot understand the instance (STOW-RS failure reason 0xC000)"},
        {u[2],
         "the destination already holds another instance with this SOP Instance UID (STOW-RS failure reason "
         "0x0111)"},
        {u[3], "the destination does not support the transfer syntax (STOW-RS failure reason 0xC122)"}},
       {u[2]}},
      {"XML answer, warnings count as sent",
       answer(202, "application/dicom+xml",
              StowTestDestination::MakeXmlAnswer({u[0], u[1]}, {{u[2], 0xB000}, {u[3], 0xB007}}))},
      {"an instance in neither sequence",
       answer(200, "application/dicom+json", StowTestDestination::MakeJsonAnswer({u[0], u[1], u[3]}, {})),
       {{u[2], "Not acknowledged by the DICOMweb server"}}},
  };

  // A fresh destination per case, so its request list starts empty.
  for (const Case& tested : cases)
  {
    // The callback ignores the UIDs it receives and returns this case's answer; capturing tested
    // by reference is sound because the destination is destroyed at the end of the loop body.
    StowTestDestination destination([&tested](const std::vector<std::string>&) { return tested.answer; });
    bool success = false;
    std::unique_ptr<ITransferClient> client =
        Send(MakeGenericServer(destination.GetRoot()), instances, success);

    const TransferReport& report = client->GetReport();
    // Execute succeeds exactly when no instance is refused, whatever the HTTP status: the 202 XML
    // answer with warnings succeeds, and the 200 answer missing u[2] fails.
    EXPECT_EQ(tested.refused.empty(), success) << tested.name;
    // None of these answers marks the destination unreachable or the whole batch refused, not even
    // the 409 that stored nothing; the outcome is judged per instance.
    EXPECT_FALSE(report.IsUnreachable()) << tested.name;
    EXPECT_FALSE(report.IsBatchRefused()) << tested.name;
    EXPECT_EQ(tested.refused, report.GetRefusedInstances()) << tested.name;
    EXPECT_EQ(tested.alreadyHeld, report.GetAlreadyHeld()) << tested.name;
    // Exactly one request per case: refusals listed in the answer are not retried.
    EXPECT_EQ(1u, destination.GetRequests().size()) << tested.name;
  }
}

// A batch that is too large is sent again in halves, each on its own, down
// to the one instance that is too large by itself, which is refused.
TEST_F(GenericStowLoopbackTest, TooLargeBatchIsSplitDownToOneInstance)
{
  // Five instances. The destination answers 413 to any request with more than two UIDs or one that
  // holds the fourth instance.
  const std::vector<Instance> instances = MakeInstances({16, 16, 16, 16, 16});
  const std::string tooLarge = instances[3].sopInstanceUid;
  StowTestDestination destination(
      [&tooLarge](const std::vector<std::string>& uids)
      {
        // A 413 answer carries no body, so the client can only go by the status.
        if (uids.size() > 2 || std::find(uids.begin(), uids.end(), tooLarge) != uids.end())
        {
          StowTestDestination::Answer answer;
          answer.status = 413;
          return answer;
        }
        return StowTestDestination::AcceptAll(uids);
      });

  bool success = true;
  std::unique_ptr<ITransferClient> client =
      Send(MakeGenericServer(destination.GetRoot()), instances, success);
  EXPECT_FALSE(success);

  auto uid = [&instances](size_t i) { return instances[i].sopInstanceUid; };
  // Traced: five refused, so split into the first two (accepted) and the last three; three
  // refused, so split into uid(2) (accepted) and uid(3), uid(4); that pair is refused for holding
  // the too-large one, so split into uid(3) alone (refused, no further split) and uid(4)
  // (accepted). With an odd count the first half is the smaller one, and the halves go in order.
  const std::vector<std::vector<std::string>> expected = {{uid(0), uid(1), uid(2), uid(3), uid(4)},
                                                          {uid(0), uid(1)},
                                                          {uid(2), uid(3), uid(4)},
                                                          {uid(2)},
                                                          {uid(3), uid(4)},
                                                          {uid(3)},
                                                          {uid(4)}};
  EXPECT_EQ(expected, destination.GetRequests());

  // A single instance that still gets 413 is refused with its own reason instead of the whole
  // batch failing.
  const std::map<std::string, std::string> refused = {
      {tooLarge, "the destination refused the instance as too large (HTTP status 413)"}};
  EXPECT_EQ(refused, client->GetReport().GetRefusedInstances());
  EXPECT_FALSE(client->GetReport().IsBatchRefused());
  // The four other instances were each accepted in some request, so all four count as possibly
  // stored.
  EXPECT_EQ(4u, client->GetReport().GetPossiblyStored().size());
}

// 429 and 503 say "not now": the destination is unreachable for this
// attempt, and the wait it asks for, in seconds or as a date, is reported.
TEST_F(GenericStowLoopbackTest, RetryAfterOfBusyDestinationIsReported)
{
  const std::vector<Instance> instances = MakeInstances({16});

  // An HTTP-date one minute ahead, in the GMT form Retry-After accepts, so the wait read back from
  // it must be close to 60 s.
  char date[64];
  const std::time_t inOneMinute = std::time(nullptr) + 60;
  std::tm utc;
  gmtime_r(&inOneMinute, &utc);
  std::strftime(date, sizeof(date), "%a, %d %b %Y %H:%M:%S GMT", &utc);

  // Each case is the status, the Retry-After value, and the lowest and highest number of seconds
  // allowed. Seconds are taken as they are; the date gives about 60, and the range 55 to 61 leaves
  // room for the clock moving and for rounding; no header gives zero.
  const std::vector<std::tuple<int, std::string, int64_t, int64_t>> cases = {
      {429, "120", 120, 120}, {503, date, 55, 61}, {503, "", 0, 0}};
  for (const auto& tested : cases)
  {
    StowTestDestination destination(
        [&tested](const std::vector<std::string>&)
        {
          StowTestDestination::Answer answer;
          answer.status = std::get<0>(tested);
          // An empty value in the case stands for no header at all.
          if (!std::get<1>(tested).empty())
          {
            answer.headers["Retry-After"] = std::get<1>(tested);
          }
          answer.body = "Busy";
          answer.contentType = "text/plain";
          return answer;
        });

    bool success = true;
    std::unique_ptr<ITransferClient> client =
        Send(MakeGenericServer(destination.GetRoot()), instances, success);
    EXPECT_FALSE(success);
    EXPECT_TRUE(client->GetReport().IsUnreachable());
    // The reason is the status alone; the text body is not used.
    EXPECT_EQ("HTTP status " + std::to_string(std::get<0>(tested)), client->GetReport().GetReason());
    EXPECT_GE(client->GetReport().GetRetryAfter().count(), std::get<2>(tested)) << std::get<1>(tested);
    EXPECT_LE(client->GetReport().GetRetryAfter().count(), std::get<3>(tested)) << std::get<1>(tested);
    // A busy answer means none of the instances can have been stored.
    EXPECT_TRUE(client->GetReport().GetPossiblyStored().empty());
  }
}

// Only the record of any DICOMweb server reads the whole answer: a peer
// reached over DICOMweb keeps the reading it always had.
TEST_F(GenericStowLoopbackTest, OtherKindsKeepTheirReading)
{
  // Two instances: one is stored and the other is refused with 0xA700, the same kind of 202 answer
  // as in the first test.
  const std::vector<Instance> instances = MakeInstances({16, 16});
  StowTestDestination destination(
      [](const std::vector<std::string>& uids)
      {
        StowTestDestination::Answer answer;
        answer.status = 202;
        answer.body = StowTestDestination::MakeJsonAnswer({uids[0]}, {{uids[1], 0xA700}});
        return answer;
      });

  ServerConfiguration peer;
  // The peer record takes the server's base URL, which is the destination root with its
  // "/dicom-web" suffix cut off.
  peer.SetUrl(
      destination.GetRoot().substr(0, destination.GetRoot().size() - std::string("/dicom-web").size()));
  peer.SetServerType(ServerType_Velkarn);
  peer.SetProtocolType(ProtocolType_DicomWeb);

  bool success = true;
  std::unique_ptr<ITransferClient> client = Send(peer, instances, success);
  EXPECT_FALSE(success);
  // This reading gives only the code, without the sentence the generic reading puts before it.
  const std::map<std::string, std::string> refused = {
      {instances[1].sopInstanceUid, "STOW-RS failure reason 0xA700"}};
  EXPECT_EQ(refused, client->GetReport().GetRefusedInstances());
}

// The engine with a real destination: a refused instance is in the failure
// list with the sentence of its reason, untagged; the others are tagged.
TEST_F(GenericStowLoopbackTest, RefusedInstanceIsListedWithItsReason)
{
  // Installs the plug-in on the fake host; the loop reads the instances from this host and tags
  // them there.
  FakeHost& host = SynchronizationTesting::SetUpPlugin();
  UseOutgoingHttp(VelkarnHost::OutgoingHttpSettings());
  const std::vector<Instance> instances = MakeInstances({16, 16, 16});
  const std::string refusedUid = instances[1].sopInstanceUid;
  // Acknowledges every UID it receives except refusedUid, which is refused with 0xA700, so the
  // answer fits whatever requests the loop sends.
  StowTestDestination destination(
      [&refusedUid](const std::vector<std::string>& uids)
      {
        std::vector<std::string> referenced;
        for (const std::string& uid : uids)
        {
          if (uid != refusedUid)
          {
            referenced.push_back(uid);
          }
        }
        StowTestDestination::Answer answer;
        answer.status = 202;
        answer.body = StowTestDestination::MakeJsonAnswer(referenced, {{refusedUid, 0xA700}});
        return answer;
      });
  SynchronizationTesting::Connect(MakeGenericServer(destination.GetRoot()));
  {
    PluginConfiguration::Lock lock;
    // Set while the configuration lock is held; the lock is released at the closing brace, before
    // the loop runs.
    lock.GetConfiguration().SetAutomatedRecovery(true);
  }

  Velkarn::SharedMessageQueue queue;
  for (size_t i = 0; i < instances.size(); i++)
  {
    host.AddInstance("instance-" + std::to_string(i), instances[i].sopInstanceUid, instances[i].file);
    // Host and queue use the same id, so the loop can fetch each file from the host.
    queue.Enqueue(new PendingInstance("instance-" + std::to_string(i), false));
  }

  std::atomic<bool> keepRunning(true);
  RecentFailures failures;
  {
    // The loop is destroyed at the closing brace, before the tags and failures are read.
    SynchronizationLoop loop(queue, keepRunning, failures, nullptr, std::chrono::milliseconds(1));
    loop.RunOnce();
    // Nothing is held back for a later attempt: the refused instance is a final failure, not
    // something to retry.
    EXPECT_EQ(0u, loop.CountHeldInstances());
  }

  const std::string uuid = SynchronizationTesting::GetSynchronizationUuid();
  // Sent instances carry the synchronization UUID as their tag; the refused one has none, which
  // GetTag shows as "(none)".
  EXPECT_EQ(uuid, SynchronizationTesting::GetTag(host, "instance-0"));
  EXPECT_EQ("(none)", SynchronizationTesting::GetTag(host, "instance-1"));
  EXPECT_EQ(uuid, SynchronizationTesting::GetTag(host, "instance-2"));

  Json::Value listed;
  failures.Format(listed);
  // Only the refused instance is listed, with its host id, its UID and the same reason sentence
  // the report gave.
  ASSERT_EQ(1u, listed.size());
  EXPECT_EQ("instance-1", listed[0]["ID"].asString());
  EXPECT_EQ(refusedUid, listed[0]["SOPInstanceUID"].asString());
  EXPECT_EQ("the destination is out of resources (STOW-RS failure reason 0xA700)",
            listed[0]["Reason"].asString());
  // Stops the plug-in's worker threads before the test ends.
  SynchronizationTesting::StopWorkers();
}
}  // namespace
