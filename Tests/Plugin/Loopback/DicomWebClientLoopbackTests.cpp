/*
 * Sends instances to a second host process over DICOMweb and checks what that process stored. A
 * full batch must arrive intact with no error logged. One unreadable file must fail the batch
 * while the valid instance is still stored. The connection test must succeed only when the remote
 * enables its DICOMweb module.
 */
#include "Plugin/DicomWebClient.h"
#include "Plugin/ServerConfiguration.h"

#include "Tests/Plugin/Loopback/LoopbackFixture.h"

namespace
{
// Enables the remote's DICOMweb module under "/dicom-web/"; the clients built directly below use
// the base URL plus that root.
Json::Value DicomWebModuleOn()
{
  Json::Value configuration;
  configuration["DicomWeb"]["Enable"] = true;
  configuration["DicomWeb"]["Root"] = "/dicom-web/";
  return configuration;
}

class DicomWebClientLoopbackTest : public PluginLoopbackTest
{
};

TEST_F(DicomWebClientLoopbackTest, EveryInstanceArrivesByteForByteAndIsAcknowledged)
{
  TestHarness::HostProcess remote(DicomWebModuleOn());
  const std::vector<Instance> instances = MakeInstances({16, 300000, 2 * 1024 * 1024, 1});

  // The record of a peer reached over DICOMweb, as the server record builds it
  ServerConfiguration server;
  // Only the base URL is given here, without the "/dicom-web/" root that the other tests add.
  server.SetUrl(remote.GetBaseUrl());
  server.SetProtocolType(ProtocolType_DicomWeb);
  std::unique_ptr<ITransferClient> client = server.CreateClient();
  for (const Instance& instance : instances)
  {
    client->AddDicom(instance.sopInstanceUid, instance.file);
  }
  EXPECT_TRUE(client->Execute());
  EXPECT_TRUE(Lines(VelkarnPluginLogSeverity_Error).empty());

  // The stored instances read back from the remote, keyed by UID, must match every file that was
  // sent.
  EXPECT_TRUE(ByUid(instances) == StoredInstances(TestHarness::HttpTestClient(remote.GetBaseUrl())));
}

TEST_F(DicomWebClientLoopbackTest, AnInstanceThatTheServerCannotStoreFailsTheBatch)
{
  TestHarness::HostProcess remote(DicomWebModuleOn());
  const std::vector<Instance> instances = MakeInstances({64});

  DicomWebClient client(remote.GetBaseUrl() + "/dicom-web/", {});
  client.AddDicom(instances[0].sopInstanceUid, instances[0].file);
  // Content that is not DICOM, under a made-up UID, so the remote refuses it and the error log
  // names that UID alone.
  client.AddDicom("1.2.826.0.1.3680043.99.1", "this is not a DICOM file");
  EXPECT_FALSE(client.Execute());

  EXPECT_EQ(
      std::vector<std::string>{
          "Cannot send to the remote server the SOP Instance UID: 1.2.826.0.1.3680043.99.1"},
      Lines(VelkarnPluginLogSeverity_Error));
  // instances holds only the valid file, so this shows that it was still stored despite the failed
  // batch.
  EXPECT_TRUE(ByUid(instances) == StoredInstances(TestHarness::HttpTestClient(remote.GetBaseUrl())));
}

TEST_F(DicomWebClientLoopbackTest, TestConnectionNeedsTheDicomWebModule)
{
  TestHarness::HostProcess withModule(DicomWebModuleOn());
  EXPECT_TRUE(DicomWebClient(withModule.GetBaseUrl() + "/dicom-web", {}).TestConnection());

  TestHarness::HostProcess withoutModule;
  // Without DicomWebModuleOn the remote does not serve the DICOMweb root, and TestConnection must
  // return false.
  EXPECT_FALSE(DicomWebClient(withoutModule.GetBaseUrl() + "/dicom-web", {}).TestConnection());
}
}  // namespace
