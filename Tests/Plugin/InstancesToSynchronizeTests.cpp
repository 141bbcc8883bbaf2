/*
 * Tests InstancesToSynchronize, the batch that collects instances and sends them to one
 * destination, on a fake host. AddInstance reads the instance's tag before its file and skips
 * instances that already carry the batch's UUID or have gone. Execute sends the batch, then tags
 * each instance with the UUID, or deletes it when automated deletion is on, and logs counts and
 * bytes. TearDown checks that every host allocation was released. The last tests build batches
 * from the connected configuration and show that a renewed UUID makes tagged instances eligible
 * again.
 */
#include "Plugin/InstancesToSynchronize.h"

#include "Tests/Plugin/SynchronizationTesting.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <gtest/gtest.h>

using namespace SynchronizationTesting;

namespace
{
// A fixed UUID lets the written tag be compared as exact text, including an uppercased variant and
// one ending in a newline.
const char* const UUID = "5b8b0c5e-6a35-4b0e-9f4e-2a7f3c9d1e11";

class InstancesToSynchronizeTest : public ::testing::Test
{
protected:
  FakeHost* host_ = nullptr;

  void SetUp() override { host_ = &SetUpPlugin(); }

  void TearDown() override { EXPECT_EQ(0u, host_->CountOutstandingAllocations()); }

  InstancesToSynchronize MakeBatch(bool automatedDeletion = false)
  {
    // The batch gets the DICOMweb record, the deletion flag and the fixed UUID directly, without
    // the plugin configuration.
    return InstancesToSynchronize(MakeDicomWebServer(), automatedDeletion, UUID);
  }
};
}  // namespace

TEST_F(InstancesToSynchronizeTest, SkipsInstancesThatAreGoneOrTaggedWithTheCurrentUuid)
{
  AddInstances(*host_, 6, 10);
  host_->SetInstanceMetadata("instance-1", "4455", UUID);
  host_->SetInstanceMetadata("instance-2", "4455", "5B8B0C5E-6A35-4B0E-9F4E-2A7F3C9D1E11");  // other case
  host_->SetInstanceMetadata("instance-3", "4455", std::string(UUID) + "\n");
  host_->SetInstanceMetadata("instance-4", "4455", "an older synchronization");

  // The file disappears between the description and the file read.
  host_->SetHostRestHook(
      [](const FakeHost::HostRestCall& call) -> std::optional<FakeHost::HostRestAnswer>
      {
        // Only the file read of instance-5 answers not found; every other call gets the fake
        // host's normal handling.
        if (call.uri == "/instances/instance-5/file")
        {
          return FakeHost::HostRestAnswer{VelkarnPluginErrorCode_InexistentItem, ""};
        }
        return std::nullopt;
      });

  InstancesToSynchronize batch = MakeBatch();
  for (const char* id :
       {"instance-0", "instance-1", "instance-2", "instance-3", "instance-4", "instance-5", "gone"})
  {
    batch.AddInstance(id);
  }

  // Only an exact byte-for-byte match of the tag skips an instance.
  EXPECT_EQ(4u, batch.GetInstancesCount());
  // Kept: instance-0 with no tag and instance-2, -3 and -4 whose tags differ, so 4 × 10 = 40
  // bytes. instance-1 matches the UUID, instance-5 vanishes at the file read and "gone" has no
  // description, and none of these logs a line.
  EXPECT_EQ(40u, batch.GetTotalSize());
  EXPECT_TRUE(host_->GetLogs().empty());
}

TEST_F(InstancesToSynchronizeTest, ComparesTheTagBeforeReadingTheFile)
{
  AddInstances(*host_, 1, 10);
  host_->SetInstanceMetadata("instance-0", "4455", UUID);
  host_->ClearHostRestCalls();

  InstancesToSynchronize batch = MakeBatch();
  batch.AddInstance("instance-0");

  // A matching tag must end the work before the file read, and no call may go through plugins.
  for (const FakeHost::HostRestCall& call : host_->GetHostRestCalls())
  {
    EXPECT_NE("/instances/instance-0/file", call.uri);
    EXPECT_FALSE(call.throughPlugins);
  }
  EXPECT_EQ(0u, batch.GetInstancesCount());
}

TEST_F(InstancesToSynchronizeTest, DescriptionWithoutSopInstanceUidIsABadFileFormat)
{
  AddInstances(*host_, 1, 10);

  // Missing MainDicomTags, a missing SOPInstanceUID, a number instead of a string and an array
  // instead of an object are each a bad file format.
  const Json::Value descriptions[] = {
      Json::Value(Json::objectValue),
      ParseJson(R"({"MainDicomTags": {}})"),
      ParseJson(R"({"MainDicomTags": {"SOPInstanceUID": 12}})"),
      ParseJson(R"({"MainDicomTags": []})"),
  };

  for (const Json::Value& description : descriptions)
  {
    host_->SetInstanceDescription("instance-0", description);
    InstancesToSynchronize batch = MakeBatch();
    try
    {
      batch.AddInstance("instance-0");
      ADD_FAILURE() << "accepted " << ToJson(description);
    }
    catch (const Velkarn::VelkarnException& e)
    {
      EXPECT_EQ(Velkarn::ErrorCode_BadFileFormat, e.GetErrorCode());
    }
    // A failed add must not leave a partial entry in the batch.
    EXPECT_EQ(0u, batch.GetInstancesCount());
  }
}

TEST_F(InstancesToSynchronizeTest, HostFailuresOtherThanNotFoundPassOn)
{
  AddInstances(*host_, 1, 10);
  // A database error on the tag read must reach the caller with its code, unlike not-found, which
  // only skips.
  host_->SetHostRestHook(
      [](const FakeHost::HostRestCall& call) -> std::optional<FakeHost::HostRestAnswer>
      {
        if (call.uri == "/instances/instance-0/metadata/4455")
        {
          return FakeHost::HostRestAnswer{VelkarnPluginErrorCode_Database, ""};
        }
        return std::nullopt;
      });

  InstancesToSynchronize batch = MakeBatch();
  try
  {
    batch.AddInstance("instance-0");
    FAIL();
  }
  catch (const Velkarn::VelkarnException& e)
  {
    EXPECT_EQ(Velkarn::ErrorCode_Database, e.GetErrorCode());
  }
}

TEST_F(InstancesToSynchronizeTest, EmptyBatchSucceedsWithoutClientOrLog)
{
  InstancesToSynchronize batch = MakeBatch();
  EXPECT_TRUE(batch.Execute());
  // An empty batch makes no request at all.
  EXPECT_EQ(0u, host_->CountRemoteHttpRequests());
  EXPECT_TRUE(host_->GetLogs().empty());

  // A record without a client would raise if one were made.
  ServerConfiguration generic;
  generic.SetServerType(ServerType_Generic);
  generic.SetProtocolType(ProtocolType_Native);
  InstancesToSynchronize unsendable(generic, false, UUID);
  EXPECT_TRUE(unsendable.Execute());
}

TEST_F(InstancesToSynchronizeTest, SuccessTagsEveryInstanceAndLogsCountsAndBytes)
{
  StowServer stow(*host_);
  AddInstances(*host_, 3, 100);
  host_->ClearLogs();

  InstancesToSynchronize batch = MakeBatch();
  for (const char* id : {"instance-0", "instance-1", "instance-2"})
  {
    batch.AddInstance(id);
  }
  // Three instances of 100 bytes each.
  ASSERT_EQ(300u, batch.GetTotalSize());

  EXPECT_TRUE(batch.Execute());
  // One request carried all three instances.
  EXPECT_EQ(std::vector<size_t>{3}, stow.GetBatches());
  // A successful Execute empties both the list and its byte count.
  EXPECT_EQ(0u, batch.GetInstancesCount());
  EXPECT_EQ(0u, batch.GetTotalSize());

  for (const char* id : {"instance-0", "instance-1", "instance-2"})
  {
    EXPECT_EQ(UUID, GetTag(*host_, id));
    // Tagged and still present, because automated deletion is off.
    EXPECT_TRUE(host_->HasInstance(id));
  }

  const std::vector<std::string> warnings = GetLogs(*host_, VelkarnPluginLogSeverity_Warning);
  ASSERT_EQ(2u, warnings.size());
  EXPECT_EQ("Zenbar Cloud plugin: Starting the synchronization of 3 DICOM instance(s) (300 bytes)",
            warnings[0]);
  // Only the prefix is fixed because the elapsed time varies; the line must end in "ms" directly
  // after a non-space character.
  EXPECT_EQ(0u, warnings[1].find(
                    "Zenbar Cloud plugin: Sucessfully synchronized 3 DICOM instance(s) (300 bytes), in "))
      << warnings[1];
  EXPECT_EQ("ms", warnings[1].substr(warnings[1].size() - 2));
  EXPECT_NE(' ', warnings[1][warnings[1].size() - 3]);
}

TEST_F(InstancesToSynchronizeTest, FailedTransferTagsNothingAndLogsAnError)
{
  StowServer stow(*host_);
  // The stow server refuses every request, so the send fails.
  stow.SetFailing(true);
  AddInstances(*host_, 2, 256);
  host_->ClearLogs();

  InstancesToSynchronize batch = MakeBatch();
  batch.AddInstance("instance-0");
  batch.AddInstance("instance-1");

  EXPECT_FALSE(batch.Execute());
  // The batch is emptied even when the send fails.
  EXPECT_EQ(0u, batch.GetInstancesCount());
  EXPECT_EQ("(none)", GetTag(*host_, "instance-0"));
  EXPECT_EQ("(none)", GetTag(*host_, "instance-1"));

  const std::vector<std::string> errors = GetLogs(*host_, VelkarnPluginLogSeverity_Error);
  ASSERT_FALSE(errors.empty());
  // 2 × 256 = 512 bytes; the error line is the last one logged, and its elapsed time is not
  // checked.
  EXPECT_EQ(
      0u, errors.back().find("Zenbar Cloud plugin: Error during synchronization of 2 DICOM instance(s) (512 "
                             "bytes), after "))
      << errors.back();
}

TEST_F(InstancesToSynchronizeTest, AutomatedDeletionDeletesInsteadOfTagging)
{
  StowServer stow(*host_);
  AddInstances(*host_, 2, 10);

  InstancesToSynchronize batch = MakeBatch(true);
  batch.AddInstance("instance-0");
  batch.AddInstance("instance-1");

  EXPECT_TRUE(batch.Execute());
  EXPECT_FALSE(host_->HasInstance("instance-0"));
  EXPECT_FALSE(host_->HasInstance("instance-1"));
  // No PUT at all: deletion replaces the tag write instead of following it.
  for (const FakeHost::HostRestCall& call : host_->GetHostRestCalls())
  {
    EXPECT_NE(VelkarnPluginHttpMethod_Put, call.method) << call.uri;
  }
}

// The host refuses to tag one instance of a sent batch: the others are still
// tagged, the batch counts as sent (the destination has all three), and only
// a real error is logged (an instance deleted meanwhile is not one).
TEST_F(InstancesToSynchronizeTest, AnInstanceThatCannotBeTaggedDoesNotStopTheTagging)
{
  const struct
  {
    VelkarnPluginErrorCode hostError;
    std::string loggedError;  // empty: none
  } cases[] = {
      {VelkarnPluginErrorCode_InexistentItem, ""},
      {VelkarnPluginErrorCode_Database,
       "Zenbar Cloud plugin: Cannot tag the synchronized instance instance-1: Error with the database "
       "engine"},
      // The host's disk is full: the tag is a metadata write, which the host
      // refuses rather than spend the space it keeps for deletions.
      {VelkarnPluginErrorCode_FullStorage,
       "Zenbar Cloud plugin: Cannot tag the synchronized instance instance-1: The file storage is full"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.hostError);
    // Each case starts a fresh plugin after checking that the previous one released its
    // allocations.
    EXPECT_EQ(0u, host_->CountOutstandingAllocations());
    host_ = &SetUpPlugin();
    StowServer stow(*host_);
    AddInstances(*host_, 3, 10);

    InstancesToSynchronize batch = MakeBatch();
    for (const char* id : {"instance-0", "instance-1", "instance-2"})
    {
      batch.AddInstance(id);
    }

    // Copied out so the lambda captures a plain value rather than a reference into the loop.
    const VelkarnPluginErrorCode hostError = c.hostError;
    host_->SetHostRestHook(
        [hostError](const FakeHost::HostRestCall& call) -> std::optional<FakeHost::HostRestAnswer>
        {
          // The hook is set after the adds, so only the tag write of instance-1 fails and its
          // earlier reads succeed.
          if (call.method == VelkarnPluginHttpMethod_Put && call.uri == "/instances/instance-1/metadata/4455")
          {
            return FakeHost::HostRestAnswer{hostError, ""};
          }
          return std::nullopt;
        });

    EXPECT_TRUE(batch.Execute());
    EXPECT_EQ(InstancesToSynchronize::Outcome::Result_Sent, batch.GetOutcome().result);
    // All three count as accepted even though one tag write failed.
    EXPECT_EQ(3u, batch.GetOutcome().accepted);
    EXPECT_EQ(UUID, GetTag(*host_, "instance-0"));
    EXPECT_EQ("(none)", GetTag(*host_, "instance-1"));
    EXPECT_EQ(UUID, GetTag(*host_, "instance-2"));
    bool loggedAnError = false;
    for (const FakeHost::LogLine& line : host_->GetLogs())
    {
      loggedAnError |= line.severity == VelkarnPluginLogSeverity_Error;
    }
    EXPECT_EQ(!c.loggedError.empty(), loggedAnError);
    if (!c.loggedError.empty())
    {
      EXPECT_TRUE(host_->HasExactLog(VelkarnPluginLogSeverity_Error, c.loggedError));
    }
  }
}

TEST_F(InstancesToSynchronizeTest, ClearKeepsTheDestinationAndTheUuid)
{
  StowServer stow(*host_);
  AddInstances(*host_, 2, 10);

  InstancesToSynchronize batch = MakeBatch();
  batch.AddInstance("instance-0");
  batch.Clear();
  EXPECT_EQ(0u, batch.GetInstancesCount());
  EXPECT_EQ(0u, batch.GetTotalSize());

  batch.AddInstance("instance-1");
  EXPECT_TRUE(batch.Execute());
  EXPECT_EQ(std::vector<size_t>{1}, stow.GetBatches());
  EXPECT_EQ(UUID, GetTag(*host_, "instance-1"));
  EXPECT_EQ("(none)", GetTag(*host_, "instance-0"));
}

TEST_F(InstancesToSynchronizeTest, CreatedFromTheConfigurationOnlyWhileConnected)
{
  // With no connection, no batch is built.
  EXPECT_EQ(nullptr, InstancesToSynchronize::CreateFromConfiguration());

  StowServer stow(*host_);
  AddInstances(*host_, 1, 10);
  Connect(MakeDicomWebServer());
  const std::string uuid = GetSynchronizationUuid();

  std::unique_ptr<InstancesToSynchronize> batch = InstancesToSynchronize::CreateFromConfiguration();
  ASSERT_NE(nullptr, batch);

  // A batch works on its copies: a disconnect does not touch it.
  {
    PluginConfiguration::Lock lock;
    lock.GetConfiguration().Disconnect();
  }

  batch->AddInstance("instance-0");
  EXPECT_TRUE(batch->Execute());
  EXPECT_EQ(std::vector<size_t>{1}, stow.GetBatches());
  EXPECT_EQ(uuid, GetTag(*host_, "instance-0"));
  // The disconnect renewed the configuration's UUID, while the batch still tagged with the copy it
  // holds.
  EXPECT_NE(uuid, GetSynchronizationUuid());
}

TEST_F(InstancesToSynchronizeTest, RenewedUuidMakesTaggedInstancesEligibleAgain)
{
  StowServer stow(*host_);
  AddInstances(*host_, 1, 10);
  Connect(MakeDicomWebServer());

  std::unique_ptr<InstancesToSynchronize> first = InstancesToSynchronize::CreateFromConfiguration();
  first->AddInstance("instance-0");
  ASSERT_TRUE(first->Execute());

  std::unique_ptr<InstancesToSynchronize> again = InstancesToSynchronize::CreateFromConfiguration();
  again->AddInstance("instance-0");
  // Same UUID, so the tagged instance is skipped.
  EXPECT_EQ(0u, again->GetInstancesCount());

  {
    PluginConfiguration::Lock lock;
    // Renewing the UUID makes the old tag differ, so a new batch takes the instance again.
    lock.GetConfiguration().TouchSynchronizationUuid();
  }

  std::unique_ptr<InstancesToSynchronize> renewed = InstancesToSynchronize::CreateFromConfiguration();
  renewed->AddInstance("instance-0");
  EXPECT_EQ(1u, renewed->GetInstancesCount());
}
