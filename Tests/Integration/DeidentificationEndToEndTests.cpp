// End to end with real instances: python3-pydicom's test files (many
// modalities and transfer syntaxes) are stored in a real host whose plug-in
// de-identifies them on their way to both destination kinds: a managed
// server first, with the default policy (pixels that may show text stay);
// then, after a restart of the sending host, a DICOMweb store (a third
// host's STOW-RS receiver, no authentication), the administrator having
// chosen to send such pixels too. What each destination received is then
// checked by Tests/Deidentification/check-deidentified.py, which shares no
// code with the plug-in: pydicom to read, Python's hmac for the expected
// pseudonyms, dciodvfy for validity.

#include "Tests/Harness/HostProcess.h"
#include "Tests/Harness/TemporaryDirectory.h"
#include "Tests/Integration/CloudTestBed.h"
#include "Tests/Integration/HostRestHelpers.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace ZenbarIntegration;

namespace
{
const char* const TEST_FILES = "/usr/lib/python3/dist-packages/pydicom/data/test_files";
// The key of the check: the bytes 0 to 31, in Base64 and in hexadecimal.
const char* const KEY_BASE64 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const char* const KEY_HEX = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

std::vector<std::string> ListRegularFiles(const std::string& folder)
{
  std::vector<std::string> names;
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr)
  {
    return names;
  }
  while (const dirent* entry = readdir(directory))
  {
    struct stat information;
    const std::string name = entry->d_name;
    if (stat((folder + "/" + name).c_str(), &information) == 0 && S_ISREG(information.st_mode))
    {
      names.push_back(name);
    }
  }
  closedir(directory);
  std::sort(names.begin(), names.end());
  return names;
}

// Every instance that "client" holds, written to "folder" under its host identifier.
size_t DownloadEverything(const TestHarness::HttpTestClient& client, const std::string& folder)
{
  if (mkdir(folder.c_str(), 0700) != 0)
  {
    throw std::runtime_error("cannot make " + folder);
  }
  const std::set<std::string> ids = ListInstances(client);
  for (const std::string& id : ids)
  {
    TestHarness::WriteFileContent(folder + "/" + id + ".dcm", GetInstanceFile(client, id));
  }
  return ids.size();
}

// The plug-in's list of failures: host identifier and reason per line.
void WriteRefusals(const ZenbarApiClient& api, const std::string& path)
{
  std::string refusals;
  for (const Json::Value& failure : api.Get("failures").ToJson())
  {
    refusals += failure["ID"].asString() + "\t" + failure["Reason"].asString() + "\n";
  }
  TestHarness::WriteFileContent(path, refusals);
}

// Over real HTTP, after the first round: the preview of every stored
// instance says what the destination received (or why it did not), and the
// pseudonymised studies it received lead back to the local studies.
void CheckPreviewsAndWayBack(const ZenbarApiClient& api, const TestHarness::HttpTestClient& local,
                             const TestHarness::HttpTestClient& remote)
{
  std::map<std::string, std::string> refusals;  // host identifier -> reason
  for (const Json::Value& failure : api.Get("failures").ToJson())
  {
    refusals[failure["ID"].asString()] = failure["Reason"].asString();
  }
  std::set<std::string> receivedInstances;
  std::set<std::string> receivedStudies;
  for (const std::string& id : ListInstances(remote))
  {
    const Json::Value tags = GetJson(remote, "/instances/" + id)["MainDicomTags"];
    receivedInstances.insert(tags["SOPInstanceUID"].asString());
    receivedStudies.insert(tags["StudyInstanceUID"].asString());
  }
  std::map<std::string, std::string> localStudies;  // Study Instance UID -> patient ID
  for (const std::string& id : ListInstances(local))
  {
    const Json::Value tags = GetJson(local, "/instances/" + id)["MainDicomTags"];
    localStudies[tags["StudyInstanceUID"].asString()] = tags["PatientID"].asString();

    const TestHarness::HttpTestAnswer preview = api.Get("deidentification/preview/" + id);
    ASSERT_EQ(200, preview.status) << preview.body;
    const Json::Value answer = preview.ToJson();
    if (refusals.count(id) != 0)
    {
      EXPECT_EQ(refusals[id], answer["Refusal"].asString()) << id;
      continue;
    }
    EXPECT_TRUE(answer["Refusal"].isNull()) << answer;
    for (const Json::Value& attribute : answer["Attributes"])
    {
      if (attribute["Keyword"] == "SOPInstanceUID")
      {
        EXPECT_EQ(1u, receivedInstances.count(attribute["After"].asString())) << answer;
        EXPECT_EQ(tags["SOPInstanceUID"], attribute["Before"]);
      }
    }
  }

  Json::Value request(Json::objectValue);
  for (const std::string& study : receivedStudies)
  {
    request["StudyInstanceUIDs"].append(study);
  }
  const TestHarness::HttpTestAnswer wayBack =
      api.Post("deidentification/reidentify", request.toStyledString());
  ASSERT_EQ(200, wayBack.status) << wayBack.body;
  const Json::Value studies = wayBack.ToJson()["Studies"];
  ASSERT_EQ(receivedStudies.size(), studies.size());
  std::set<std::string> found;
  for (const Json::Value& study : studies)
  {
    ASSERT_EQ(Json::Value(true), study["Found"]) << study;
    const std::string original = study["Local"]["StudyInstanceUID"].asString();
    ASSERT_EQ(1u, localStudies.count(original)) << study;
    EXPECT_EQ(localStudies[original], study["Local"]["PatientID"].asString());
    found.insert(original);
  }
  EXPECT_EQ(receivedStudies.size(), found.size()) << "two pseudonyms led to the same study";
  EXPECT_EQ(404, api.Get("deidentification/preview/0000-unknown").status);
  EXPECT_EQ(400, api.Post("deidentification/reidentify", R"({"StudyInstanceUIDs": ["Doe^Jane"]})").status);
}

// Runs "command"; its exit status, and what it printed in "output".
int RunCommand(const std::string& command, std::string& output)
{
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr)
  {
    throw std::runtime_error("cannot run " + command);
  }
  char buffer[4096];
  size_t read;
  while ((read = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
  {
    output.append(buffer, read);
  }
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

TEST(DeidentificationEndToEnd,
     PydicomTestFilesArriveDeidentifiedAtBothDestinationKindsAndPassTheIndependentCheck)
{
  const std::vector<std::string> names = ListRegularFiles(TEST_FILES);
  ASSERT_GT(names.size(), 40u) << "python3-pydicom's test files are missing from " << TEST_FILES;

  CloudTestBed bed;
  Json::Value storeConfiguration(Json::objectValue);
  storeConfiguration["Name"] = "Store";
  storeConfiguration["DicomWeb"]["Enable"] = true;
  storeConfiguration["DicomWeb"]["Root"] = "/dicom-web/";
  TestHarness::HostProcess store(storeConfiguration);

  const ZenbarApiClient& api = bed.GetApi();
  ASSERT_EQ(200, api.Post("deidentification/key", std::string("{\"Key\": \"") + KEY_BASE64 + "\"}").status);
  ASSERT_EQ(200, api.Post("deidentification", R"({"Enabled": true})").status);
  api.Connect(bed.MakeManagedServerRequest());

  // Every file the host accepts, once per instance (some files are the same
  // instance in another transfer syntax: the host keeps the first).
  TestHarness::TemporaryDirectory work;
  std::string stored;
  size_t storedCount = 0;
  const TestHarness::HttpTestClient local = bed.GetLocalClient();
  for (const std::string& name : names)
  {
    const TestHarness::HttpTestAnswer answer =
        local.Post("/instances", TestHarness::ReadFileContent(std::string(TEST_FILES) + "/" + name),
                   {{"Content-Type", "application/dicom"}});
    if (answer.status == 200 && answer.ToJson()["Status"].asString() == "Success")
    {
      stored += name + "\t" + answer.ToJson()["ID"].asString() + "\n";
      storedCount++;
    }
  }
  ASSERT_GT(storedCount, 25u);
  TestHarness::WriteFileContent(work.Child("stored.tsv"), stored);

  Json::Value status = api.WaitForEndedInstances(storedCount, 120000);
  const uint64_t deidentified = status["InstancesDeidentified"].asUInt64();
  const uint64_t refused = status["InstancesDeidentificationRefused"].asUInt64();
  EXPECT_EQ(storedCount, deidentified + refused) << status;
  EXPECT_GT(refused, 0u) << "pydicom's files include ultrasound and secondary captures";
  EXPECT_EQ(deidentified, DownloadEverything(bed.GetRemoteClient(), work.Child("managed-server")));
  WriteRefusals(api, work.Child("managed-server-refusals.tsv"));
  CheckPreviewsAndWayBack(api, local, bed.GetRemoteClient());
  EXPECT_TRUE(bed.GetLocal().LogContains("audit: deidentification reidentify of "))
      << "the way back is audited";

  // The sending host restarts, then sends everything again to the DICOMweb
  // store, possibly burned-in pixels included.
  bed.RestartLocal();
  ASSERT_EQ(200, api.Post("deidentification", R"({"SendPossiblyBurnedIn": true})").status);
  Json::Value dicomWeb(Json::objectValue);
  dicomWeb["id"] = "dicomweb";
  dicomWeb["Url"] = store.GetBaseUrl() + "/dicom-web/";
  dicomWeb["authentication"] = "none";
  api.Connect(dicomWeb);
  api.ForceReplay();
  status = api.WaitForEndedInstances(storedCount, 120000);
  const uint64_t sentToStore = status["InstancesDeidentified"].asUInt64();
  EXPECT_GT(sentToStore, deidentified) << status;
  EXPECT_EQ(storedCount, sentToStore + status["InstancesDeidentificationRefused"].asUInt64()) << status;
  EXPECT_EQ(sentToStore, DownloadEverything(TestHarness::HttpTestClient(store.GetBaseUrl()),
                                            work.Child("dicomweb-store")));
  WriteRefusals(api, work.Child("dicomweb-store-refusals.tsv"));

  std::string output;
  const int exitStatus = RunCommand(
      std::string(SYSTEM_PYTHON3) + " -W ignore " + DEIDENTIFICATION_CHECK + " --key " + KEY_HEX +
          " --work " + work.Child("check") + " --files " + TEST_FILES + " --stored " +
          work.Child("stored.tsv") + " --minimum 35 --received " + work.Child("managed-server") + " " +
          work.Child("managed-server-refusals.tsv") + " default --received " + work.Child("dicomweb-store") +
          " " + work.Child("dicomweb-store-refusals.tsv") + " send-possibly-burned-in",
      output);
  std::printf("%s", output.c_str());
  EXPECT_EQ(0, exitStatus) << output;
}
