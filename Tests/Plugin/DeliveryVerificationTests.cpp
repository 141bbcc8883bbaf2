/*
 * Tests the delivery verification started through ServeVerify. It runs in the background and asks
 * the connected destination, study by study, which SOP instances it holds. Each local instance
 * tagged with the current synchronization UUID that the destination lacks has its tag removed and
 * is queued again as a replay. InventoryServer stands in for the destination behind the fake
 * host's remote HTTP handler, answering QIDO-RS and native REST listings from maps the test fills.
 * The fixture reads progress from ServeStatus, polling until Verification leaves Running, and
 * takes the re-queued instances from the shared pendingInstances_ queue.
 */
#include "HostAccess/RestCallbacks.h"
#include "Plugin/ConfigurationRestApi.h"
#include "Plugin/HistoryRestApi.h"
#include "Plugin/PendingInstance.h"
#include "Plugin/VerificationProgress.h"
#include "Tests/Plugin/SynchronizationTesting.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace SynchronizationTesting;
using VelkarnPlugins::Internals::Protect;

namespace
{
// A destination that holds some instances of each study and answers both
// ways of asking: QIDO-RS by Study Instance UID ("<root>/studies/<uid>/
// instances") and the REST API of Velkarn's family by study identifier
// ("<url>/studies/<id>/instances"). The first request may be held until the
// test releases it.
class InventoryServer
{
public:
  explicit InventoryServer(FakeHost& host) : state_(std::make_shared<State>())
  {
    // The handler captures its own reference to State, so the state stays alive for as long as the
    // host keeps the handler, even after this object is gone.
    std::shared_ptr<State> state = state_;
    host.SetRemoteHttpHandler(
        [state](const FakeHost::RemoteHttpRequest& request, const _VelkarnPluginCallRemoteHttp&)
        { return state->Answer(request); });
  }

  // The study (its UID and its identifier) and the SOP Instance UIDs that
  // the destination holds of it.
  void Hold(const std::string& studyUid, const std::string& studyId, const std::vector<std::string>& uids)
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Both maps get the same list, so either way of asking sees the same holdings.
    state_->byUid[studyUid] = uids;
    state_->byId[studyId] = uids;
  }

  // While holding is set, each incoming request parks in Answer until Release clears the flag.
  void HoldFirstRequest()
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->holding = true;
  }

  // Returns once a request has reached Answer and parked, so the test knows verification is
  // partway through a study.
  void WaitForHeldRequest()
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->held; });
  }

  void Release()
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->holding = false;
    // notify_all wakes the parked request, which rechecks holding under the mutex.
    state_->changed.notify_all();
  }

  // Returns a copy taken under the mutex, since requests may still be arriving on other threads.
  std::vector<std::string> GetUrls() const
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->urls;
  }

private:
  // Shared by the test thread and the host's request threads; every member is read and written
  // only under mutex.
  struct State
  {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, std::vector<std::string>> byUid;
    std::map<std::string, std::vector<std::string>> byId;
    std::vector<std::string> urls;
    bool holding = false;
    bool held = false;

    // Records every URL first, including those of requests that are then refused, so the tests can
    // count how many studies were asked.
    FakeHost::RemoteHttpAnswer Answer(const FakeHost::RemoteHttpRequest& request)
    {
      std::unique_lock<std::mutex> lock(mutex);
      urls.push_back(request.url);
      if (holding)
      {
        held = true;
        changed.notify_all();
        // Waits with the lock released so that Release can take it; held stays true afterwards.
        changed.wait(lock, [this] { return !holding; });
      }

      FakeHost::RemoteHttpAnswer answer;
      const std::string qido = "https://pacs.example/dicom-web/studies/";
      const std::string rest = "https://velkarn.example/studies/";
      Json::Value list(Json::arrayValue);
      if (request.url.compare(0, qido.size(), qido) == 0)
      {
        // The UID is the path segment after the prefix: for .../studies/1.2.1/instances?... it is
        // 1.2.1.
        const std::string uid =
            request.url.substr(qido.size(), request.url.find('/', qido.size()) - qido.size());
        // A UID that was never held yields an empty list rather than an error, because operator[]
        // adds an empty entry for it.
        for (const std::string& sop : byUid[uid])
        {
          Json::Value item;
          // Each item carries the SOP Instance UID tag in DICOM JSON form, which is the only field
          // these tests need.
          item["00080018"]["vr"] = "UI";
          item["00080018"]["Value"].append(sop);
          list.append(item);
        }
      }
      else if (request.url.compare(0, rest.size(), rest) == 0)
      {
        const std::string id =
            request.url.substr(rest.size(), request.url.find('/', rest.size()) - rest.size());
        // An unknown study identifier is answered with 404 on the native side, unlike on QIDO-RS.
        if (byId.count(id) == 0)
        {
          answer.code = VelkarnPluginErrorCode_NetworkProtocol;
          answer.status = 404;
          return answer;
        }
        for (const std::string& sop : byId[id])
        {
          Json::Value item;
          item["MainDicomTags"]["SOPInstanceUID"] = sop;
          list.append(item);
        }
      }
      else
      {
        answer.code = VelkarnPluginErrorCode_NetworkProtocol;
        answer.status = 400;
        return answer;
      }
      answer.body = ToJson(list);
      return answer;
    }
  };

  std::shared_ptr<State> state_;
};

// A destination of Velkarn's own kind spoken to over the native REST API, the second way of
// asking.
ServerConfiguration MakePeerServer()
{
  ServerConfiguration server;
  server.SetModalityName("velkarn-cloud");
  server.SetUrl("https://velkarn.example");
  server.SetServerType(ServerType_Velkarn);
  server.SetProtocolType(ProtocolType_Native);
  return server;
}

class DeliveryVerificationTest : public ::testing::Test
{
protected:
  FakeHost* host_ = nullptr;

  void SetUp() override { host_ = &SetUpPlugin(); }

  // Stops the background workers after each test, so a verification still running does not reach
  // the next one.
  void TearDown() override { StopWorkers(); }

  FakeHost::RestAnswer Call(VelkarnPluginRestCallback callback,
                            VelkarnPluginHttpMethod method = VelkarnPluginHttpMethod_Post)
  {
    // Calls the handler directly through the fake host; the URI and the empty body are the same
    // for every call.
    return host_->CallHandler(callback, method, "/plugins/zenbar-cloud/api/x", {}, "");
  }

  Json::Value GetStatus() { return ParseJson(Call(Protect<ServeStatus>, VelkarnPluginHttpMethod_Get).body); }

  // Polls the status for up to 20 seconds until Verification is anything other than Running, and
  // returns the last status read. A timeout fails the test but still returns that status.
  Json::Value WaitForVerificationEnd()
  {
    Json::Value status;
    EXPECT_TRUE(FakeHost::WaitUntil(
        [&]
        {
          status = GetStatus();
          return status["Verification"].asString() != "Running";
        },
        std::chrono::seconds(20)));
    return status;
  }

  // An instance of the study, tagged with "tag" (none when empty).
  void AddLocal(const std::string& id, const std::string& studyUid, const std::string& studyId,
                const std::string& sopUid, const std::string& tag)
  {
    host_->AddInstance(id, sopUid, "x");
    // The description carries the study UID, the study identifier and the SOP UID that
    // verification builds its requests from; the tag is stored as metadata 4455.
    Json::Value description;
    description["ID"] = id;
    description["ParentStudy"] = studyId;
    description["MainDicomTags"]["StudyInstanceUID"] = studyUid;
    description["MainDicomTags"]["SOPInstanceUID"] = sopUid;
    host_->SetInstanceDescription(id, description);
    if (!tag.empty())
    {
      host_->SetInstanceMetadata(id, "4455", tag);
    }
  }

  // Every queued element must be a replay, and each Take is paired with Release(1).
  std::vector<std::string> TakeQueued()
  {
    std::vector<std::string> ids;
    for (;;)
    {
      std::unique_ptr<Velkarn::IDynamicObject> element(pendingInstances_.Take(-1));
      if (element == nullptr)
      {
        return ids;
      }
      const PendingInstance& instance = dynamic_cast<const PendingInstance&>(*element);
      EXPECT_TRUE(instance.IsReplay());
      ids.push_back(instance.GetInstanceId());
      pendingInstances_.Release(1);
    }
  }
};

// Asked study by study, the destination lacks two tagged instances: exactly
// those are untagged and queued again, whichever way it is asked; instances
// not tagged with the current UUID are left alone.
TEST_F(DeliveryVerificationTest, QueuesAgainExactlyWhatTheDestinationLacks)
{
  for (const ServerConfiguration& server : {MakeDicomWebServer(), MakePeerServer()})
  {
    // Each round sets the plugin up afresh for the next kind of server.
    SetUp();
    Connect(server);
    const std::string uuid = GetSynchronizationUuid();
    AddLocal("a1", "1.2.1", "study-a", "1.2.1.1", uuid);
    AddLocal("a2", "1.2.1", "study-a", "1.2.1.2", uuid);
    AddLocal("a3", "1.2.1", "study-a", "1.2.1.3", uuid);
    AddLocal("b1", "1.2.2", "study-b", "1.2.2.1", uuid);
    AddLocal("b2", "1.2.2", "study-b", "1.2.2.2", uuid);
    AddLocal("c1", "1.2.3", "study-c", "1.2.3.1", "another-uuid");
    AddLocal("c2", "1.2.3", "study-c", "1.2.3.2", "");
    InventoryServer destination(*host_);
    destination.Hold("1.2.1", "study-a", {"1.2.1.2", "1.2.9.9"});
    destination.Hold("1.2.2", "study-b", {"1.2.2.1", "1.2.2.2"});

    const FakeHost::RestAnswer started = Call(Protect<ServeVerify>);
    EXPECT_EQ("ok", started.body);
    const Json::Value status = WaitForVerificationEnd();

    const std::string kind = server.GetModalityName();
    EXPECT_EQ("Done", status["Verification"].asString()) << kind;
    EXPECT_TRUE(status["VerificationFailure"].isNull()) << kind;
    // study-c is never asked, because c1 carries another UUID and c2 has no tag, so 2 studies are
    // checked.
    EXPECT_EQ(2u, status["StudiesChecked"].asUInt64()) << kind;
    EXPECT_EQ(2u, status["InstancesMissing"].asUInt64()) << kind;
    EXPECT_EQ(2u, status["InstancesQueuedAgain"].asUInt64()) << kind;

    const std::vector<std::string> queued = TakeQueued();
    EXPECT_EQ(std::set<std::string>({"a1", "a3"}), std::set<std::string>(queued.begin(), queued.end()))
        << kind;
    EXPECT_EQ(2u, queued.size()) << kind;
    EXPECT_EQ("(none)", GetTag(*host_, "a1")) << kind;
    EXPECT_EQ("(none)", GetTag(*host_, "a3")) << kind;
    EXPECT_EQ(uuid, GetTag(*host_, "a2")) << kind;
    EXPECT_EQ("another-uuid", GetTag(*host_, "c1")) << kind;

    const std::vector<std::string> urls = destination.GetUrls();
    // One request is made for each checked study.
    ASSERT_EQ(2u, urls.size()) << kind;
    // The QIDO-RS request asks only for the SOP Instance UID field, 500 at a time from offset 0,
    // while the native one lists the study by its identifier.
    if (server.GetProtocolType() == ProtocolType_DicomWeb)
    {
      EXPECT_EQ(
          "https://pacs.example/dicom-web/studies/1.2.1/instances?includefield=00080018&limit=500&offset=0",
          urls[0]);
    }
    else
    {
      EXPECT_EQ("https://velkarn.example/studies/study-a/instances", urls[0]);
    }

    EXPECT_TRUE(
        host_->HasLog(VelkarnPluginLogSeverity_Notice, "Zenbar Cloud plugin: audit: verify, user (none)"));
    EXPECT_TRUE(
        host_->HasLog(VelkarnPluginLogSeverity_Notice,
                      "Zenbar Cloud plugin: audit: verify Done (2 studies checked, 2 instances missing, "
                      "2 queued again), user (none)"));
  }
}

// De-identified instances are held under their pseudonyms, those sent before
// de-identification under their own UIDs: both count as held.
TEST_F(DeliveryVerificationTest, LooksForThePseudonymsOfDeidentifiedInstances)
{
  for (const ServerConfiguration& server : {MakeDicomWebServer(), MakePeerServer()})
  {
    SetUp();
    Connect(server);
    {
      PluginConfiguration::Lock lock;
      DeidentificationSettings deidentification;
      deidentification.enabled = true;
      lock.GetConfiguration().SetDeidentification(deidentification);
      // A 32-byte key gives the published settings a deidentifier to map UIDs with.
      lock.GetConfiguration().ReplaceDeidentificationKey(std::string(32, '\x07'));
    }
    const std::shared_ptr<const SynchronizationSettings> settings = PluginConfiguration::GetSettings();
    ASSERT_NE(nullptr, settings->deidentifier);
    // Pseudonyms are made with the published deidentifier.
    const auto pseudonym = [&settings](const std::string& uid)
    { return settings->deidentifier->MapUid(uid); };
    const std::string uuid = settings->synchronizationUuid;
    AddLocal("a1", "1.2.1", "study-a", "1.2.1.1", uuid);
    AddLocal("a2", "1.2.1", "study-a", "1.2.1.2", uuid);
    AddLocal("a3", "1.2.1", "study-a", "1.2.1.3", uuid);
    InventoryServer destination(*host_);
    // a1 is held under its pseudonym inside the study's pseudonym, a2 under its own UIDs and a3
    // nowhere, so on DICOMweb only a3 is missing.
    destination.Hold(pseudonym("1.2.1"), "study-x", {pseudonym("1.2.1.1")});
    destination.Hold("1.2.1", "study-a", {"1.2.1.2"});

    EXPECT_EQ("ok", Call(Protect<ServeVerify>).body);
    const Json::Value status = WaitForVerificationEnd();
    if (server.GetProtocolType() == ProtocolType_DicomWeb)
    {
      EXPECT_EQ("Done", status["Verification"].asString());
      EXPECT_EQ(1u, status["InstancesMissing"].asUInt64());
      EXPECT_EQ(std::vector<std::string>{"a3"}, TakeQueued());
    }
    else
    {
      // On the native protocol verification refuses to run while de-identification is on, so
      // nothing is queued and a3 keeps its tag.
      EXPECT_EQ("Failed", status["Verification"].asString());
      EXPECT_EQ("De-identified instances can be verified on a DICOMweb destination only",
                status["VerificationFailure"].asString());
      EXPECT_TRUE(TakeQueued().empty());
      EXPECT_EQ(uuid, GetTag(*host_, "a3"));
    }
  }
}

TEST_F(DeliveryVerificationTest, NeedsADestinationThatCanTell)
{
  const Json::Value before = GetStatus();
  // Without a destination the call is refused at once, and the status is left as it was.
  EXPECT_EQ(NO_DESTINATION_CONNECTED, Call(Protect<ServeVerify>).body);
  EXPECT_EQ(before["Verification"], GetStatus()["Verification"]) << "nothing started";

  ServerConfiguration portal = MakePeerServer();
  // Changing only the server type to Dryx gives a destination that verification cannot list, so it
  // starts and then fails.
  portal.SetServerType(ServerType_Dryx);
  Connect(portal);
  EXPECT_EQ("ok", Call(Protect<ServeVerify>).body);
  const Json::Value status = WaitForVerificationEnd();
  EXPECT_EQ("Failed", status["Verification"].asString());
  EXPECT_EQ("The destination cannot tell which instances it holds", status["VerificationFailure"].asString());
}

// One verification at a time; clear-pending and a disconnect each stop it
// before the next study.
TEST_F(DeliveryVerificationTest, RunsAloneAndStopsOnClearPendingAndDisconnect)
{
  for (const bool byDisconnect : {false, true})
  {
    SetUp();
    Connect(MakeDicomWebServer());
    const std::string uuid = GetSynchronizationUuid();
    AddLocal("a1", "1.2.1", "study-a", "1.2.1.1", uuid);
    AddLocal("b1", "1.2.2", "study-b", "1.2.2.1", uuid);
    InventoryServer destination(*host_);
    // Parks the first request, so the run is certainly Running when the second ServeVerify
    // arrives.
    destination.HoldFirstRequest();

    EXPECT_EQ("ok", Call(Protect<ServeVerify>).body);
    destination.WaitForHeldRequest();
    // A second request is turned away while the first run is still going.
    EXPECT_EQ(VERIFICATION_RUNNING, Call(Protect<ServeVerify>).body);
    EXPECT_EQ("Running", GetStatus()["Verification"].asString());

    std::future<FakeHost::RestAnswer> stop;
    if (byDisconnect)
    {
      PluginConfiguration::Lock lock;
      lock.GetConfiguration().Disconnect();
    }
    else
    {
      // ClearPending is called from another thread so that this one can release the destination
      // afterwards; its answer is collected below.
      stop = std::async(std::launch::async, [this] { return Call(Protect<ServeClearPending>); });
      // The request in flight ends once the stop is asked for, as the host
      // cancels it.
      EXPECT_TRUE(FakeHost::WaitUntil([] { return !verifyDeliveryContinue_; }, std::chrono::seconds(20)));
    }
    destination.Release();
    // stop holds a result only on the clear-pending path.
    if (stop.valid())
    {
      EXPECT_EQ("ok", stop.get().body);
    }

    const Json::Value status = WaitForVerificationEnd();
    EXPECT_EQ("Stopped", status["Verification"].asString()) << byDisconnect;
    // Only study-a was asked, so the stop took effect before study-b.
    EXPECT_EQ(1u, destination.GetUrls().size()) << "no study asked after the stop";
    EXPECT_TRUE(TakeQueued().empty());
  }
}
}  // namespace
