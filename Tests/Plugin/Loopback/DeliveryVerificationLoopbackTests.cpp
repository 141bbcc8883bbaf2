/*
 * Runs the delivery verification against a second host process that serves DICOMweb. Five
 * instances are first uploaded there, and three of them are deleted again. The test checks the
 * paged study listing that the verification relies on. It then builds the local side in the fake
 * host, with every instance carrying the synchronization uuid, and runs the verification on the
 * calling thread. Finally it drains the shared queue to see which instances were queued again.
 */
#include "Plugin/DeliveryVerification.h"
#include "Plugin/DestinationInventory.h"
#include "Plugin/PendingInstance.h"
#include "Plugin/ServerConfiguration.h"
#include "Tests/Plugin/Loopback/LoopbackFixture.h"
#include "Tests/Plugin/SynchronizationTesting.h"

#include <atomic>
#include <set>

namespace
{
// Host configuration that enables the DICOMweb module under "/dicom-web/", the root that the URL
// given to MakeGenericServer appends below.
Json::Value DicomWebModuleOn()
{
  Json::Value configuration;
  configuration["DicomWeb"]["Enable"] = true;
  configuration["DicomWeb"]["Root"] = "/dicom-web/";
  return configuration;
}

using SynchronizationTesting::MakeGenericServer;

class DeliveryVerificationLoopbackTest : public PluginLoopbackTest
{
protected:
  // Removes the instances of "remote" with these SOP Instance UIDs.
  static void DeleteAtRemote(const TestHarness::HttpTestClient& remote, const std::set<std::string>& uids)
  {
    // Each description is fetched one by one, since the instance list holds only host ids and the
    // match is on the SOP Instance UID; instances whose UID is not in uids are left alone.
    for (const Json::Value& id : remote.Get("/instances").ToJson())
    {
      const Json::Value description = remote.Get("/instances/" + id.asString()).ToJson();
      if (uids.count(description["MainDicomTags"]["SOPInstanceUID"].asString()) != 0)
      {
        // ASSERT_EQ inside a helper returns only from this helper on failure, so the calling test
        // carries on after a failed delete.
        ASSERT_EQ(200, remote.Delete("/instances/" + id.asString()).status);
      }
    }
  }
};

// The host's DICOMweb module answers the QIDO-RS query of one study's
// instances page by page; the verification queues again exactly what it
// lacks.
TEST_F(DeliveryVerificationLoopbackTest, StudyInstancesAreAskedOfTheDicomWebModule)
{
  FakeHost& host = SynchronizationTesting::SetUpPlugin();
  UseOutgoingHttp(VelkarnHost::OutgoingHttpSettings());
  TestHarness::HostProcess remote(DicomWebModuleOn());
  const TestHarness::HttpTestClient remoteClient(remote.GetBaseUrl());
  const ServerConfiguration server = MakeGenericServer(remote.GetBaseUrl() + "/dicom-web/");

  const std::vector<Instance> instances = MakeInstances({16, 16, 16, 16, 16});
  std::unique_ptr<ITransferClient> client = server.CreateClient();
  std::set<std::string> all;
  for (const Instance& instance : instances)
  {
    client->AddDicom(instance.sopInstanceUid, instance.file);
    all.insert(instance.sopInstanceUid);
  }
  // All five instances are on the remote before anything is listed or deleted there.
  ASSERT_TRUE(client->Execute());

  const Json::Value first = remoteClient.Get("/instances").ToJson();
  // The remote's own ids are read back to learn the study the instances share; any of them would
  // do, so first[0] is used.
  ASSERT_EQ(5u, first.size());
  const std::string study = remoteClient.Get("/instances/" + first[0].asString())
                                .ToJson()["MainDicomTags"]["StudyInstanceUID"]
                                .asString();

  // Pages of two: three requests
  const DestinationInventory inventory(server, {}, 2);
  std::set<std::string> held;
  std::string failure;
  // ListStudy fills held with the SOP Instance UIDs the remote holds for the study, which must be
  // all five.
  ASSERT_TRUE(inventory.ListStudy(held, failure, study, "")) << failure;
  EXPECT_EQ(all, held);
  // held still holds the five UIDs from the call before, so an empty result here shows that
  // listing an unknown study replaces the output rather than adding to it.
  ASSERT_TRUE(inventory.ListStudy(held, failure, "1.2.3.4.5.6.7", "")) << failure;
  EXPECT_TRUE(held.empty());

  // Instances 0, 2 and 4 go missing at the remote while 1 and 3 stay; the counts of three below
  // and the untouched tag of local-1 rest on this split.
  const std::set<std::string> lost = {instances[0].sopInstanceUid, instances[2].sopInstanceUid,
                                      instances[4].sopInstanceUid};
  DeleteAtRemote(remoteClient, lost);

  // The local side: the five instances, tagged as sent to this destination
  SynchronizationTesting::Connect(server);
  const std::string uuid = SynchronizationTesting::GetSynchronizationUuid();
  std::map<std::string, std::string> idsByUid;
  for (size_t i = 0; i < instances.size(); i++)
  {
    const std::string id = "local-" + std::to_string(i);
    host.AddInstance(id, instances[i].sopInstanceUid, instances[i].file);
    Json::Value description;
    description["ID"] = id;
    description["ParentStudy"] = "study-id";
    description["MainDicomTags"]["StudyInstanceUID"] = study;
    description["MainDicomTags"]["SOPInstanceUID"] = instances[i].sopInstanceUid;
    host.SetInstanceDescription(id, description);
    // The same uuid that GetTag is expected to return afterwards for an instance the verification
    // leaves alone, as local-1 shows.
    host.SetInstanceMetadata(id, "4455", uuid);
    idsByUid[instances[i].sopInstanceUid] = id;
  }

  Velkarn::SharedMessageQueue queue;
  std::atomic<bool> keepRunning(true);
  VerificationProgress progress;
  // The progress must be started before Run, which reports into it and is expected to leave it in
  // State_Done with its counts.
  ASSERT_TRUE(progress.Start("someone"));
  // keepRunning stays true, so nothing asks the verification to stop early.
  DeliveryVerification(PluginConfiguration::GetSettings(), keepRunning, queue, progress).Run();

  const VerificationProgress::Snapshot result = progress.GetSnapshot();
  EXPECT_EQ(VerificationProgress::State_Done, result.state) << result.failure;
  EXPECT_EQ(1u, result.studiesChecked);
  EXPECT_EQ(3u, result.instancesMissing);
  EXPECT_EQ(3u, result.instancesQueuedAgain);

  std::set<std::string> expected;
  for (const std::string& uid : lost)
  {
    expected.insert(idsByUid[uid]);
    // Each instance queued again is expected to have lost its tag and read as "(none)".
    EXPECT_EQ("(none)", SynchronizationTesting::GetTag(host, idsByUid[uid]));
  }
  std::set<std::string> queued;
  // Take(-1) is repeated until it yields null, and each element taken is released with Release(1)
  // before the next Take.
  for (;;)
  {
    std::unique_ptr<Velkarn::IDynamicObject> element(queue.Take(-1));
    if (element == nullptr)
    {
      break;
    }
    queued.insert(dynamic_cast<const PendingInstance&>(*element).GetInstanceId());
    queue.Release(1);
  }
  EXPECT_EQ(expected, queued);
  EXPECT_EQ(uuid, SynchronizationTesting::GetTag(host, "local-1"));
  SynchronizationTesting::StopWorkers();
}
}  // namespace
