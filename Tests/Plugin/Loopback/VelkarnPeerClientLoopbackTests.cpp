/*
 * Runs the peer client against a real host process on loopback, with and without compression, and
 * checks what the remote stores and what the client logs. WithUser builds the remote's
 * configuration with one registered user, and BasicAuthorization builds the matching header. The
 * fixture's StoredInstances reads the instances back through the remote's REST API so that the
 * files can be compared byte for byte.
 */
#include "Plugin/VelkarnPeerClient.h"

#include "Tests/Plugin/Loopback/LoopbackFixture.h"
#include "VelkarnFramework/Sources/Toolbox.h"

namespace
{
// Remote configuration with authentication on and a single user with this password.
Json::Value WithUser(const std::string& user, const std::string& password)
{
  Json::Value configuration;
  configuration["AuthenticationEnabled"] = true;
  configuration["RegisteredUsers"][user] = password;
  return configuration;
}

// Base64 of "user:password" behind "Basic", the form the remote checks.
std::map<std::string, std::string> BasicAuthorization(const std::string& user, const std::string& password)
{
  std::string encoded;
  Velkarn::Toolbox::EncodeBase64(encoded, user + ":" + password);
  return {{"Authorization", "Basic " + encoded}};
}

class VelkarnPeerClientLoopbackTest : public PluginLoopbackTest
{
};

TEST_F(VelkarnPeerClientLoopbackTest, UploadsAndVerifiesEachInstance)
{
  // The reader logs in with the same user, so StoredInstances can list what the client sent.
  TestHarness::HostProcess remote(WithUser("sync", "s3cret"));
  TestHarness::HttpTestClient reader(remote.GetBaseUrl());
  reader.SetCredentials("sync", "s3cret");

  for (bool compress : {true, false})
  {
    SCOPED_TRACE(compress);
    // Fresh instances each round, including a 1 MiB one, so the second round cannot find the first
    // round's files already stored.
    const std::vector<Instance> instances = MakeInstances({16, 1024 * 1024, 3});

    // The trailing slash on the base URL must not break the requests.
    VelkarnPeerClient client(remote.GetBaseUrl() + "/", BasicAuthorization("sync", "s3cret"), compress);
    EXPECT_TRUE(client.TestConnection());
    for (const Instance& instance : instances)
    {
      client.AddDicom(instance.sopInstanceUid, instance.file);
    }
    EXPECT_TRUE(client.Execute());
    // Errors are checked for both rounds, since logs are read from the fixture's host.
    EXPECT_TRUE(Lines(VelkarnPluginLogSeverity_Error).empty());

    const std::map<std::string, std::string> stored = StoredInstances(reader);
    for (const Instance& instance : instances)
    {
      ASSERT_EQ(1u, stored.count(instance.sopInstanceUid));
      EXPECT_TRUE(instance.file == stored.at(instance.sopInstanceUid));
    }
  }
}

TEST_F(VelkarnPeerClientLoopbackTest, RefusedCredentialsFailTheBatchAtTheFirstInstance)
{
  TestHarness::HostProcess remote(WithUser("sync", "s3cret"));
  // Large enough to be compressed
  const std::vector<Instance> instances = MakeInstances(
      {VelkarnPeerClient::SMALLEST_COMPRESSED_INSTANCE, VelkarnPeerClient::SMALLEST_COMPRESSED_INSTANCE});

  // Wrong password: the connection test already fails, and the upload then fails too.
  VelkarnPeerClient client(remote.GetBaseUrl(), BasicAuthorization("sync", "wrong"), true);
  EXPECT_FALSE(client.TestConnection());
  for (const Instance& instance : instances)
  {
    client.AddDicom(instance.sopInstanceUid, instance.file);
  }
  // One error line only: the batch stops at the first refused instance.
  EXPECT_FALSE(client.Execute());
  // The reason, not a remote version too old for compressed uploads.
  EXPECT_EQ(std::vector<std::string>{"Cannot send compressed DICOM: HTTP status 401"},
            Lines(VelkarnPluginLogSeverity_Error));
}

TEST_F(VelkarnPeerClientLoopbackTest, AnInstanceStoredUnderAnotherUidFailsTheBatch)
{
  TestHarness::HostProcess remote;
  const std::vector<Instance> instances = MakeInstances({16});

  // No credentials and no compression, so the remote answers every upload.
  VelkarnPeerClient client(remote.GetBaseUrl(), {}, false);
  // A valid file sent under a UID that is not its own; the client's check by UID fails, and with
  // it the batch.
  client.AddDicom("1.2.3.4", instances[0].file);
  EXPECT_FALSE(client.Execute());
  EXPECT_EQ(
      std::vector<std::string>{
          "Velkarn protocol - DICOM file with SOP Instance UID was not properly received: 1.2.3.4"},
      Lines(VelkarnPluginLogSeverity_Error));
}
}  // namespace
