// Synchronisation with the managed server: the local host runs the plug-in,
// the remote host stands for velkarn.zenbar.cloud over HTTPS with Basic
// authentication.

#include "Tests/Harness/DicomGenerator.h"
#include "Tests/Integration/CloudTestBed.h"
#include "Tests/Integration/HostRestHelpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace ZenbarIntegration;

namespace
{
// Each completed scan of the history adds one occurrence of this line, so counting them tells how
// many replays have finished queueing.
const char* const SCAN_COMPLETED =
    "The entire history of changes has been scanned by the synchronization threads";

// Formats with one decimal, like the status's "TransferedSizeMB"; for instance 1572864 bytes gives
// "1.5".
std::string FormatMebibytes(uint64_t bytes)
{
  char text[32];
  std::snprintf(text, sizeof(text), "%0.1f", static_cast<double>(bytes) / 1048576.0);
  return text;
}

// Stores one new instance per pixel size in the local host; returns the
// files by instance identifier.
std::map<std::string, std::string> StoreInstances(const TestHarness::HttpTestClient& client,
                                                  const std::vector<size_t>& pixelSizes)
{
  std::map<std::string, std::string> files;
  for (size_t size : pixelSizes)
  {
    const std::string dicom = MakeTestInstance(size);
    // Keyed by the identifier the local host returns. StoreInstance throws on any answer other
    // than 200, so every entry is a stored instance.
    files[StoreInstance(client, dicom)] = dicom;
  }
  return files;
}

std::set<std::string> KeysOf(const std::map<std::string, std::string>& files)
{
  std::set<std::string> keys;
  for (const auto& file : files)
  {
    keys.insert(file.first);
  }
  return keys;
}

// The synchronisation tag of every instance, which must exist and be the same.
std::string GetCommonTag(const TestHarness::HttpTestClient& client, const std::set<std::string>& ids)
{
  std::set<std::string> tags;
  for (const std::string& id : ids)
  {
    std::string tag;
    // EXPECT rather than ASSERT lets the test go on after a missing tag, and the empty string then
    // enters the set. With no identifiers the set stays empty, the size check fails and "" is
    // returned.
    EXPECT_TRUE(LookupSynchronizationTag(tag, client, id)) << "no synchronisation tag on " << id;
    tags.insert(tag);
  }
  EXPECT_EQ(1u, tags.size());
  return tags.empty() ? "" : *tags.begin();
}

// Waits until a replay started now has queued the whole history
// ("scansBefore": completed scans before the replay) and every instance has
// ended, "ended" since start-up with the replayed ones; returns the status.
Json::Value WaitForReplayEnded(CloudTestBed& bed, size_t scansBefore, uint64_t ended)
{
  // Counting occurrences lets the caller wait for the n-th scan rather than any scan: scansBefore
  // is 0 for a first replay and 1 once one replay has already logged its scan.
  if (!WaitUntil([&] { return CountOccurrences(bed.GetLocal().GetLog(), SCAN_COMPLETED) > scansBefore; },
                 20000))
  {
    throw std::runtime_error("the replay's scan did not complete: " + bed.GetLocal().GetLog());
  }
  // The ended total is cumulative since start-up; for instance, n synchronised instances then n
  // skipped by a replay give 2n.
  return bed.GetApi().WaitForEndedInstances(ended);
}
}  // namespace

TEST(ManagedServerSynchronization, SendsEveryStoredInstanceByteForByteAndTagsIt)
{
  CloudTestBed bed;
  const TestHarness::HttpTestClient local = bed.GetLocalClient();
  const TestHarness::HttpTestClient remote = bed.GetRemoteClient();
  // Connecting before storing lets each instance be routed to the remote as it is received.
  bed.GetApi().Connect(bed.MakeManagedServerRequest());

  // Sizes from a few bytes to more than a mebibyte, so that gzip has both
  // nearly incompressible headers and long runs to work on.
  const std::map<std::string, std::string> files = StoreInstances(local, {16, 2000, 70000, 786432, 786432});
  // Once InstancesSuccess reaches the number of files, the status read next must show none pending
  // and none in error.
  bed.GetApi().WaitForCounter("InstancesSuccess", files.size());

  const Json::Value status = bed.GetApi().GetStatus();
  EXPECT_EQ(0u, status["InstancesError"].asUInt64());
  EXPECT_EQ(0u, status["InstancesPending"].asUInt64());
  uint64_t totalBytes = 0;
  for (const auto& file : files)
  {
    totalBytes += file.second.size();
  }
  // The expected figure is the sum of the uncompressed DICOM sizes, so compression on the way must
  // not change it.
  EXPECT_EQ(FormatMebibytes(totalBytes), status["TransferedSizeMB"].asString());

  // The identifiers derive from the UIDs, so both hosts name an instance alike.
  EXPECT_EQ(KeysOf(files), ListInstances(remote));
  for (const auto& file : files)
  {
    // Both copies must equal the generated bytes: the remote one shows that the transfer kept
    // every byte, the local one that tagging left the stored file unchanged.
    EXPECT_EQ(file.second, GetInstanceFile(remote, file.first)) << "remote copy of " << file.first;
    EXPECT_EQ(file.second, GetInstanceFile(local, file.first)) << "local file of " << file.first;
  }
  EXPECT_FALSE(bed.GetLocal().LogContains("Cannot send compressed DICOM"));

  const std::string tag = GetCommonTag(local, KeysOf(files));
  // The 36 characters match the length of the synchronisation UUID that the forced-replay test
  // renews.
  EXPECT_EQ(36u, tag.size()) << tag;

  // GetDeclaredPeer has already checked that REST masks every header. The declaration it returns
  // is the stored one, so the real Authorization value can be compared.
  const Json::Value peer = GetDeclaredPeer(local, bed.GetLocal(), "velkarn-cloud");
  EXPECT_EQ("https://velkarn.zenbar.cloud", peer["Url"].asString());
  EXPECT_EQ(REMOTE_AUTHORIZATION, peer["HttpHeaders"]["Authorization"].asString());
}

TEST(ManagedServerSynchronization, AutomatedDeletionRemovesTheSentInstancesFromTheLocalHost)
{
  CloudTestBed bed;
  const TestHarness::HttpTestClient local = bed.GetLocalClient();
  bed.GetApi().Connect(bed.MakeManagedServerRequest());
  bed.GetApi().SetOptions(
      []
      {
        Json::Value options;
        options["AutomatedDeletion"] = true;
        return options;
      }());

  // The two 16-byte instances still differ because each MakeTestInstance call uses a new seed, so
  // three distinct instances are stored.
  const std::map<std::string, std::string> files = StoreInstances(local, {16, 16, 5000});
  bed.GetApi().WaitForCounter("InstancesSuccess", files.size());

  // Deletion happens before the batch is counted.
  EXPECT_TRUE(ListInstances(local).empty());
  const TestHarness::HttpTestClient remote = bed.GetRemoteClient();
  EXPECT_EQ(KeysOf(files), ListInstances(remote));
  for (const auto& file : files)
  {
    EXPECT_EQ(file.second, GetInstanceFile(remote, file.first));
  }
}

TEST(ManagedServerSynchronization, WithoutAutomatedRoutingOnlyReplayedInstancesAreSent)
{
  CloudTestBed bed;
  const TestHarness::HttpTestClient local = bed.GetLocalClient();
  const TestHarness::HttpTestClient remote = bed.GetRemoteClient();
  bed.GetApi().Connect(bed.MakeManagedServerRequest());
  bed.GetApi().SetOptions(
      []
      {
        Json::Value options;
        // With AutomatedRouting off, received instances are counted as dropped instead of being
        // sent.
        options["AutomatedRouting"] = false;
        return options;
      }());

  const std::map<std::string, std::string> files = StoreInstances(local, {16, 16, 16});

  // Received instances are dropped: nothing reaches the remote host.
  const Json::Value status = bed.GetApi().WaitForEndedInstances(files.size());
  EXPECT_EQ(files.size(), status["InstancesDropped"].asUInt64()) << status.toStyledString();
  EXPECT_TRUE(ListInstances(remote).empty());
  for (const auto& file : files)
  {
    std::string tag;
    // Dropped instances receive no tag, which is why the replay below still treats them as due.
    EXPECT_FALSE(LookupSynchronizationTag(tag, local, file.first));
  }

  // The same instances queued by a replay are sent although routing is off.
  bed.GetApi().Replay();
  bed.GetApi().WaitForCounter("InstancesSuccess", files.size());
  EXPECT_EQ(KeysOf(files), ListInstances(remote));
  // Called only for its expectations: every replayed instance is tagged, and all share one tag.
  GetCommonTag(local, KeysOf(files));
  EXPECT_TRUE(
      bed.GetLocal().LogContains("Zenbar cloud plugin: Starting a scan of all the available instances"));
}

TEST(ManagedServerSynchronization, ReplayAfterACompleteSynchronisationSendsNothingAndForceReplaySendsAll)
{
  CloudTestBed bed;
  const TestHarness::HttpTestClient local = bed.GetLocalClient();
  const TestHarness::HttpTestClient remote = bed.GetRemoteClient();
  bed.GetApi().Connect(bed.MakeManagedServerRequest());

  const std::map<std::string, std::string> files = StoreInstances(local, {16, 300, 16, 4000});
  bed.GetApi().WaitForCounter("InstancesSuccess", files.size());
  const std::string firstTag = GetCommonTag(local, KeysOf(files));
  const Json::Value synchronised = bed.GetApi().GetStatus();

  // Plain replay: every instance is queued again and skipped by its tag.
  bed.GetApi().Replay();
  // n instances ended in the first synchronisation and n more are skipped by the replay. No scan
  // had completed before this one.
  const Json::Value replayed = WaitForReplayEnded(bed, 0, 2 * files.size());
  EXPECT_EQ(files.size(), replayed["InstancesSkipped"].asUInt64()) << replayed.toStyledString();
  // Skipped instances change neither the success and error counters nor the transferred size.
  EXPECT_EQ(synchronised["InstancesSuccess"], replayed["InstancesSuccess"]);
  EXPECT_EQ(synchronised["InstancesError"], replayed["InstancesError"]);
  EXPECT_EQ(synchronised["TransferedSizeMB"], replayed["TransferedSizeMB"]);
  EXPECT_EQ(KeysOf(files), ListInstances(remote));
  EXPECT_EQ(firstTag, GetCommonTag(local, KeysOf(files)));

  // Forced replay: a new synchronisation UUID makes every instance due again.
  bed.GetApi().ForceReplay();
  // The forced replay sends all n again, so success reaches 2n. Its scan is the second one, hence
  // scansBefore 1 and 3n ended instances.
  bed.GetApi().WaitForCounter("InstancesSuccess", 2 * files.size());
  EXPECT_EQ(0u, WaitForReplayEnded(bed, 1, 3 * files.size())["InstancesError"].asUInt64());
  const std::string secondTag = GetCommonTag(local, KeysOf(files));
  EXPECT_NE(firstTag, secondTag);
  EXPECT_EQ(36u, secondTag.size());
  EXPECT_EQ(KeysOf(files), ListInstances(remote));
  for (const auto& file : files)
  {
    EXPECT_EQ(file.second, GetInstanceFile(remote, file.first));
  }
}

TEST(ManagedServerSynchronization, RestartedHostResumesWithThePersistedConfiguration)
{
  CloudTestBed bed;
  const TestHarness::HttpTestClient remote = bed.GetRemoteClient();
  bed.GetApi().Connect(bed.MakeManagedServerRequest());
  bed.GetApi().SetOptions(
      []
      {
        Json::Value options;
        options["AutomatedDeletion"] = true;
        return options;
      }());
  // Stored with the default 16 pixel bytes. With AutomatedDeletion on, it leaves the local host
  // once it has been sent.
  const std::string first = StoreInstance(bed.GetLocalClient(), MakeTestInstance());
  bed.GetApi().WaitForCounter("InstancesSuccess", 1);

  // Removed by hand: the restarted plug-in must declare the peer again.
  ASSERT_EQ(200, bed.GetLocalClient().Delete("/peers/velkarn-cloud").status);
  bed.RestartLocal();
  const TestHarness::HttpTestClient local = bed.GetLocalClient();

  // Everything read from here comes from the restarted host: the active server, both options and
  // the re-declared peer.
  const Json::Value status = bed.GetApi().GetStatus();
  ASSERT_TRUE(status.isMember("ActiveServer")) << status.toStyledString();
  // The status URL keeps a trailing slash, while the declared peer's Url checked below has none.
  EXPECT_EQ("https://velkarn.zenbar.cloud/", status["ActiveServer"]["URL"].asString());
  EXPECT_EQ("Managed Velkarn server by Zenbar", status["ActiveServer"]["Description"].asString());
  EXPECT_TRUE(status["AutomatedRouting"].asBool());
  EXPECT_TRUE(status["AutomatedDeletion"].asBool());
  // The counters run from start-up.
  EXPECT_EQ(0u, status["InstancesSuccess"].asUInt64());

  const Json::Value peer = GetDeclaredPeer(local, bed.GetLocal(), "velkarn-cloud");
  EXPECT_EQ("https://velkarn.zenbar.cloud", peer["Url"].asString());
  EXPECT_EQ(REMOTE_AUTHORIZATION, peer["HttpHeaders"]["Authorization"].asString());

  // The watch worker runs again.
  const std::string dicom = MakeTestInstance(1000);
  const std::string second = StoreInstance(local, dicom);
  // The counter restarted at zero, so 1 here is the new instance alone.
  bed.GetApi().WaitForCounter("InstancesSuccess", 1);
  EXPECT_EQ(dicom, GetInstanceFile(remote, second));
  // The remote holds both instances and the local host holds none, because deletion is still on
  // after the restart.
  EXPECT_EQ((std::set<std::string>{first, second}), ListInstances(remote));
  EXPECT_TRUE(ListInstances(local).empty());
}

TEST(ManagedServerSynchronization, ReplayedInstancesTravelInBatchesOfAboutFiveMebibytes)
{
  // Ten files of exactly one mebibyte: a batch takes instances while it holds
  // at most 5 MiB, so the first batch closes at six.
  const size_t mebibyte = 1048576;
  auto describeInstance = [](size_t index, size_t pixels)
  {
    TestHarness::DicomInstanceSpec description;
    description.studyInstanceUid = "1.2.826.0.1.3680043.8.498.71";
    description.seriesInstanceUid = "1.2.826.0.1.3680043.8.498.72";
    // Shared study and series UIDs with a numbered last part give each instance its own
    // identifier.
    description.sopInstanceUid = "1.2.826.0.1.3680043.8.498.73." + std::to_string(10 + index);
    description.pixelDataSize = pixels;
    description.seed = static_cast<unsigned>(index);
    return description;
  };
  // The size of an instance beyond its pixel data, measured with a million pixel bytes. The ASSERT
  // below confirms that each file then comes to exactly one mebibyte.
  const size_t overhead = TestHarness::MakeDicomInstance(describeInstance(99, 1000000)).size() - 1000000;

  CloudTestBed bed;
  const TestHarness::HttpTestClient local = bed.GetLocalClient();
  bed.GetApi().Connect(bed.MakeManagedServerRequest());
  bed.GetApi().SetOptions(
      []
      {
        Json::Value options;
        options["AutomatedRouting"] = false;
        return options;
      }());

  std::map<std::string, std::string> files;
  for (size_t i = 0; i < 10; i++)
  {
    const std::string dicom = TestHarness::MakeDicomInstance(describeInstance(i, mebibyte - overhead));
    ASSERT_EQ(mebibyte, dicom.size());
    files[StoreInstance(local, dicom)] = dicom;
  }
  // Received instances are dropped before the replay queues them together.
  EXPECT_EQ(files.size(), bed.GetApi().WaitForEndedInstances(files.size())["InstancesDropped"].asUInt64());

  bed.GetApi().Replay();
  bed.GetApi().WaitForCounter("InstancesSuccess", files.size());
  const std::string log = bed.GetLocal().GetLog();
  // Five files make 5242880 bytes, still within 5 MiB, so a sixth is taken and the batch closes at
  // 6291456 bytes. The four left make 4194304 bytes.
  EXPECT_EQ(1u, CountOccurrences(log, "Starting the synchronization of 6 DICOM instance(s) (6291456 bytes)"))
      << log;
  EXPECT_EQ(1u, CountOccurrences(log, "Starting the synchronization of 4 DICOM instance(s) (4194304 bytes)"))
      << log;
  EXPECT_EQ(1u, CountOccurrences(log,
                                 "Zenbar Cloud plugin: Sucessfully synchronized 6 DICOM instance(s) (6291456 "
                                 "bytes), in "));
  // Ten mebibytes sent give "10.0".
  EXPECT_EQ("10.0", bed.GetApi().GetStatus()["TransferedSizeMB"].asString());

  // An instance above the threshold travels alone; the instances replayed
  // before it are already tagged and add nothing to the batch.
  const std::string large = TestHarness::MakeDicomInstance(describeInstance(10, 8 * mebibyte - overhead));
  ASSERT_EQ(8 * mebibyte, large.size());
  files[StoreInstance(local, large)] = large;
  for (size_t i = 11; i < 13; i++)
  {
    const std::string dicom = TestHarness::MakeDicomInstance(describeInstance(i, mebibyte - overhead));
    files[StoreInstance(local, dicom)] = dicom;
  }
  // The ten received, the ten replayed and these three.
  EXPECT_EQ(13u, bed.GetApi().WaitForEndedInstances(23)["InstancesDropped"].asUInt64());

  bed.GetApi().Replay();
  // files now holds 13 entries, which equals the success total since start-up: ten from the first
  // replay and three from this one.
  bed.GetApi().WaitForCounter("InstancesSuccess", files.size());
  const std::string secondLog = bed.GetLocal().GetLog();
  // The 8388608-byte instance is over the threshold and forms a batch of its own; the two
  // one-mebibyte instances go together.
  EXPECT_EQ(
      1u, CountOccurrences(secondLog, "Starting the synchronization of 1 DICOM instance(s) (8388608 bytes)"));
  EXPECT_EQ(
      1u, CountOccurrences(secondLog, "Starting the synchronization of 2 DICOM instance(s) (2097152 bytes)"));
  // 10 + 8 + 2 mebibytes give "20.0".
  EXPECT_EQ("20.0", bed.GetApi().GetStatus()["TransferedSizeMB"].asString());

  const TestHarness::HttpTestClient remote = bed.GetRemoteClient();
  EXPECT_EQ(files.size(), ListInstances(remote).size());
  for (const auto& file : files)
  {
    EXPECT_EQ(file.second, GetInstanceFile(remote, file.first));
  }
}

TEST(ManagedServerSynchronization, CredentialsAndCertificateAreChecked)
{
  struct Case
  {
    const char* name;
    const char* password;
    bool trusted;
    bool accepted;
  };
  // A wrong password and a certificate the local host does not trust must both be refused. Each
  // case runs in a fresh bed built from its own settings.
  const Case cases[] = {
      {"valid account, trusted certificate", REMOTE_PASSWORD, true, true},
      {"wrong password", "not-the-password", true, false},
      {"certificate of an unknown authority", REMOTE_PASSWORD, false, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    CloudTestBedSettings settings;
    settings.localTrustsRemote = c.trusted;
    CloudTestBed bed(settings);
    Json::Value request = bed.MakeManagedServerRequest();
    request["password"] = c.password;

    // test-connection answers 200 in every case and reports the outcome in "success", with no
    // "error" member.
    const TestHarness::HttpTestAnswer test = bed.GetApi().Post("test-connection", request.toStyledString());
    ASSERT_EQ(200, test.status) << test.body;
    EXPECT_EQ(Json::Value(c.accepted), test.ToJson()["success"]) << test.body;
    EXPECT_FALSE(test.ToJson().isMember("error"));

    // Connecting does not test the destination; the synchronisation does.
    bed.GetApi().Connect(request);
    const std::string id = StoreInstance(bed.GetLocalClient(), MakeTestInstance());
    // A refused destination counts the instance as an error; such an instance gets neither a
    // remote copy nor a tag.
    bed.GetApi().WaitForCounter(c.accepted ? "InstancesSuccess" : "InstancesError", 1);
    EXPECT_EQ(c.accepted ? std::set<std::string>{id} : std::set<std::string>{},
              ListInstances(bed.GetRemoteClient()));
    std::string tag;
    EXPECT_EQ(c.accepted, LookupSynchronizationTag(tag, bed.GetLocalClient(), id));
  }
}
