/*
 * Drives both of the portal's destination kinds, STOW-RS over DICOMweb and the native form upload,
 * against FakeDryxPortal over real TLS. Most tests build the client from a server record that
 * DryxConfigurator fills from a URL and an API key, then send instances. They compare the portal's
 * recorded files, the logged errors and warnings and the success flags with what the portal was
 * told to acknowledge or reject. The last test swaps the outgoing HTTP settings per case to show
 * that a bad key or an untrusted certificate only yields false.
 */
#include "Plugin/DicomWebClient.h"
#include "Plugin/DryxConfigurator.h"
#include "Plugin/DryxNativeClient.h"

#include "Tests/Harness/TemporaryDirectory.h"
#include "Tests/Plugin/Loopback/FakeDryxPortal.h"
#include "Tests/Plugin/Loopback/LoopbackFixture.h"

#include <memory>

namespace
{
const char* const PORTAL_HOST = "site.dryx.zenbar.cloud";
// The portal accepts only an Authorization header equal to this whole string, so the configured
// key must reach it unchanged.
const char* const API_KEY = "DryxKey 6f1d0c9e-portal-key";

// The portal at its real name: outgoing requests to site.dryx.zenbar.cloud
// reach the fake portal on loopback, and TLS is verified against the test CA.
class DryxPortalLoopbackTest : public PluginLoopbackTest
{
protected:
  void SetUp() override
  {
    // The order matters: the certificates must exist before the portal, and the portal before
    // Settings, which reads its port.
    PluginLoopbackTest::SetUp();
    certificates_ = TestHarness::MakeTestCertificates(folder_.GetPath(), PORTAL_HOST);
    portal_ = std::make_unique<FakeDryxPortal>(certificates_, API_KEY);
    // Tests that change trust call UseOutgoingHttp again with their own settings, replacing these.
    UseOutgoingHttp(Settings(certificates_.caCertificate));
  }

  VelkarnHost::OutgoingHttpSettings Settings(const std::string& caCertificates) const
  {
    VelkarnHost::OutgoingHttpSettings settings;
    settings.caCertificates = caCertificates;
    settings.defaultTimeoutSeconds = 20;
    // Maps the portal's name on port 443 to its loopback port, so the URL keeps the real host name
    // and the certificate made for that name verifies.
    settings.connectTo[std::string(PORTAL_HOST) + ":443"] = "127.0.0.1:" + std::to_string(portal_->GetPort());
    return settings;
  }

  FakeDryxPortal& Portal() { return *portal_; }
  const std::string& CaCertificate() const { return certificates_.caCertificate; }

  // The server record that the portal's destination kind makes from what
  // the administrator typed.
  static ServerConfiguration Configure(ProtocolType protocol, const std::string& apiKey)
  {
    ServerConfiguration server;
    std::string error;
    // EXPECT_TRUE rather than ASSERT: a failed configuration is recorded, but the record is still
    // returned and the test goes on with it.
    EXPECT_TRUE(DryxConfigurator(protocol).Configure(
        server, error, {{"Url", std::string("https://") + PORTAL_HOST + "/"}, {"api-key", apiKey}}))
        << error;
    return server;
  }

private:
  TestHarness::TemporaryDirectory folder_;
  TestHarness::TestCertificates certificates_;
  std::unique_ptr<FakeDryxPortal> portal_;
};

TEST_F(DryxPortalLoopbackTest, StowUploadThroughThePortalsDicomWebRoot)
{
  const std::vector<Instance> instances = MakeInstances({16, 500000, 2});
  for (const Instance& instance : instances)
  {
    // Every file is registered, so the STOW answer acknowledges all three.
    Portal().Know(instance.file, instance.sopInstanceUid);
  }

  std::unique_ptr<ITransferClient> client = Configure(ProtocolType_DicomWeb, API_KEY).CreateClient();
  ASSERT_NE(nullptr, dynamic_cast<DicomWebClient*>(client.get()));
  // The connection test runs on a second client from a fresh record, apart from the one that
  // uploads.
  EXPECT_TRUE(Configure(ProtocolType_DicomWeb, API_KEY).CreateClient()->TestConnection());
  for (const Instance& instance : instances)
  {
    client->AddDicom(instance.sopInstanceUid, instance.file);
  }
  EXPECT_TRUE(client->Execute());
  EXPECT_TRUE(Lines(VelkarnPluginLogSeverity_Error).empty());

  const auto received = Portal().GetReceivedFiles();
  ASSERT_EQ(instances.size(), received.size());
  for (size_t i = 0; i < instances.size(); i++)
  {
    // The portal records STOW parts in arrival order, so index i must be the ith file added.
    EXPECT_TRUE(instances[i].file == received[i].content);
  }
  // Zero means the portal's strict multipart reader accepted every upload body exactly as the
  // client sent it.
  EXPECT_EQ(0u, Portal().CountMalformedUploads());
}

TEST_F(DryxPortalLoopbackTest, StowUploadOfAnInstanceThePortalDoesNotAcknowledge)
{
  const std::vector<Instance> instances = MakeInstances({16, 16});
  // Only the first file is known, so the portal's answer leaves out the second and the client must
  // log that one as not sent.
  Portal().Know(instances[0].file, instances[0].sopInstanceUid);

  std::unique_ptr<ITransferClient> client = Configure(ProtocolType_DicomWeb, API_KEY).CreateClient();
  for (const Instance& instance : instances)
  {
    client->AddDicom(instance.sopInstanceUid, instance.file);
  }
  EXPECT_FALSE(client->Execute());
  EXPECT_EQ(std::vector<std::string>{"Cannot send to the remote server the SOP Instance UID: " +
                                     instances[1].sopInstanceUid},
            Lines(VelkarnPluginLogSeverity_Error));
}

TEST_F(DryxPortalLoopbackTest, NativeUploadNamesEveryFile)
{
  const std::vector<Instance> instances = MakeInstances({16, 300000, 2});

  std::unique_ptr<ITransferClient> client = Configure(ProtocolType_Native, API_KEY).CreateClient();
  ASSERT_NE(nullptr, dynamic_cast<DryxNativeClient*>(client.get()));
  EXPECT_TRUE(Configure(ProtocolType_Native, API_KEY).CreateClient()->TestConnection());
  for (const Instance& instance : instances)
  {
    client->AddDicom(instance.sopInstanceUid, instance.file);
  }
  EXPECT_TRUE(client->Execute());
  EXPECT_TRUE(Lines(VelkarnPluginLogSeverity_Error).empty());

  const auto received = Portal().GetReceivedFiles();
  ASSERT_EQ(instances.size(), received.size());
  for (size_t i = 0; i < instances.size(); i++)
  {
    // The files must be named dicom-0.dcm, dicom-1.dcm and so on, by their order in the batch.
    EXPECT_EQ("dicom-" + std::to_string(i) + ".dcm", received[i].name);
    EXPECT_TRUE(instances[i].file == received[i].content);
  }
}

TEST_F(DryxPortalLoopbackTest, NativeUploadReportsTheFilesThePortalRejected)
{
  const std::vector<Instance> instances = MakeInstances({16, 16, 16, 16});
  // Instance 1 comes back in badFormatFiles and instance 3 in unexpectedErrorFiles, while 0 and 2
  // are accepted.
  Portal().RejectAsBadFormat(instances[1].file);
  Portal().RejectAsUnexpected(instances[3].file);

  // Built directly from the host URL and the key header, without the configurator.
  DryxNativeClient client(std::string("https://") + PORTAL_HOST, {{"Authorization", API_KEY}});
  for (const Instance& instance : instances)
  {
    client.AddDicom(instance.sopInstanceUid, instance.file);
  }
  EXPECT_FALSE(client.Execute());

  // Each rejection is a warning naming the UID behind the reported file, and a single error then
  // sums them up.
  EXPECT_EQ((std::vector<std::string>{
                "Dryx protocol - Bad file format for SOP Instance UID: " + instances[1].sopInstanceUid,
                "Dryx protocol - Unexpected error in DICOM file with SOP Instance UID: " +
                    instances[3].sopInstanceUid}),
            Lines(VelkarnPluginLogSeverity_Warning));
  EXPECT_EQ(std::vector<std::string>{"Some instances were not properly received by the remote Dryx server"},
            Lines(VelkarnPluginLogSeverity_Error));
}

TEST_F(DryxPortalLoopbackTest, AWrongKeyOrAnUntrustedCertificateFailsWithoutRaising)
{
  const std::vector<Instance> instances = MakeInstances({16});

  struct Case
  {
    std::string name;
    std::string apiKey;
    bool trustTestCa;  // false: the system's store, which does not know the portal's test CA
  };
  const std::vector<Case> cases = {{"wrong key", "DryxKey wrong", true},
                                   {"untrusted certificate", API_KEY, false}};

  // Two cases and two protocols give four runs.
  for (const Case& c : cases)
  {
    for (ProtocolType protocol : {ProtocolType_DicomWeb, ProtocolType_Native})
    {
      SCOPED_TRACE(c.name + (protocol == ProtocolType_Native ? ", native" : ", DICOMweb"));
      // Logs are cleared for each run, so the empty error check below covers this run alone.
      Host().ClearLogs();
      // Settings are set again on every run, since the untrusted case leaves an empty CA list in
      // place for the next one.
      UseOutgoingHttp(Settings(c.trustTestCa ? CaCertificate() : ""));

      // Starts at true, so a call that throws leaves it true and EXPECT_FALSE fails as well.
      bool success = true;
      EXPECT_NO_THROW(success = Configure(protocol, c.apiKey).CreateClient()->TestConnection());
      EXPECT_FALSE(success);

      std::unique_ptr<ITransferClient> client = Configure(protocol, c.apiKey).CreateClient();
      client->AddDicom(instances[0].sopInstanceUid, instances[0].file);
      EXPECT_NO_THROW(success = client->Execute());
      EXPECT_FALSE(success);
      // These failures show only in the return value, with no error-level line logged.
      EXPECT_TRUE(Lines(VelkarnPluginLogSeverity_Error).empty());
    }
  }

  // A wrong key gets a 401 before any file is recorded, and an untrusted certificate stops the
  // request before it reaches the portal, so none of the four runs leaves a file behind.
  EXPECT_TRUE(Portal().GetReceivedFiles().empty());
}
}  // namespace
