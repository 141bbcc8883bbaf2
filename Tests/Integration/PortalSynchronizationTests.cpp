// Synchronisation with the web publication portal: the remote host stands for
// an instance of the portal, reached over HTTPS, and receives the instances
// through its DICOMweb (STOW-RS) interface under "/api/dicom-web".

#include "Tests/Integration/CloudTestBed.h"
#include "Tests/Integration/HostRestHelpers.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

using namespace ZenbarIntegration;

namespace
{
const char* const CANNOT_ADD_MODALITY =
    "Zenbar Cloud plugin: Cannot add the modality for use in Velkarn Explorer";

CloudTestBedSettings MakePortalSettings(const std::string& localDicomWebRoot)
{
  CloudTestBedSettings settings;
  settings.cloudHostName = PORTAL_HOST;
  // The portal's API key is not checked by the stand-in.
  settings.remoteAuthentication = false;
  settings.remoteDicomWebRoot = "/api/dicom-web/";
  settings.localDicomWebRoot = localDicomWebRoot;
  return settings;
}

// Stores instances in the local host and waits until all of them reached the
// remote host, byte for byte and tagged in the local host.
void ExpectSynchronised(CloudTestBed& bed, size_t count)
{
  const TestHarness::HttpTestClient local = bed.GetLocalClient();
  std::map<std::string, std::string> files;
  for (size_t i = 0; i < count; i++)
  {
    const std::string dicom = MakeTestInstance(100 + 5000 * i);
    files[StoreInstance(local, dicom)] = dicom;
  }
  bed.GetApi().WaitForCounter("InstancesSuccess", count);
  EXPECT_EQ(0u, bed.GetApi().GetCounter("InstancesError"));

  const TestHarness::HttpTestClient remote = bed.GetRemoteClient();
  std::set<std::string> tags;
  for (const auto& file : files)
  {
    EXPECT_EQ(file.second, GetInstanceFile(remote, file.first)) << "remote copy of " << file.first;
    std::string tag;
    EXPECT_TRUE(LookupSynchronizationTag(tag, local, file.first));
    tags.insert(tag);
  }
  EXPECT_EQ(count, ListInstances(remote).size());
  EXPECT_EQ(1u, tags.size());
}
}  // namespace

TEST(PortalSynchronization, SendsOverDicomWebAndDeclaresTheDicomWebServer)
{
  CloudTestBed bed(MakePortalSettings("/dicom-web/"));
  const Json::Value request = bed.MakePortalRequest();

  const TestHarness::HttpTestAnswer test = bed.GetApi().Post("test-connection", request.toStyledString());
  ASSERT_EQ(200, test.status) << test.body;
  EXPECT_EQ(Json::Value(true), test.ToJson()["success"]) << test.body;

  bed.GetApi().Connect(request);
  const Json::Value server = GetDeclaration(bed.GetLocalClient(), bed.GetLocal(), "/dicom-web/servers/dryx",
                                            "dicomweb-servers", "dryx");
  EXPECT_EQ("https://" + std::string(PORTAL_HOST) + "/api/dicom-web", server["Url"].asString());
  EXPECT_EQ(request["api-key"], server["HttpHeaders"]["Authorization"]);
  EXPECT_FALSE(bed.GetLocal().LogContains(CANNOT_ADD_MODALITY));

  const Json::Value status = bed.GetApi().GetStatus();
  EXPECT_EQ("Dryx Web publication portal by Zenbar", status["ActiveServer"]["Description"].asString());
  EXPECT_EQ(request["Url"], status["ActiveServer"]["URL"]);

  ExpectSynchronised(bed, 4);
}

TEST(PortalSynchronization, WithoutTheLocalDicomWebModuleTheConnectionStillSucceeds)
{
  CloudTestBed bed(MakePortalSettings(""));

  bed.GetApi().Connect(bed.MakePortalRequest());
  EXPECT_TRUE(bed.GetLocal().WaitForLog(CANNOT_ADD_MODALITY));
  EXPECT_TRUE(bed.GetApi().GetStatus().isMember("ActiveServer"));

  ExpectSynchronised(bed, 2);
}
