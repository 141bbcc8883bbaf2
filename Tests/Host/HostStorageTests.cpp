// Storage and the host's own REST API: files, instance descriptions,
// metadata, the change log, deletion and what survives a restart.

#include "Tests/Harness/DicomGenerator.h"
#include "Tests/Harness/HostIndexFile.h"
#include "Tests/Harness/HostProcess.h"
#include "Tests/Harness/HttpTestClient.h"
#include "Tests/Host/TestCompression.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using namespace TestHarness;

namespace
{
std::string Store(const HttpTestClient& client, const std::string& dicom)
{
  const HttpTestAnswer answer = client.Post("/instances", dicom);
  EXPECT_EQ(200, answer.status) << answer.body;
  return answer.ToJson()["ID"].asString();
}

}  // namespace

TEST(HostStorage, FilesOfEverySizeComeBackByteForByte)
{
  HostProcess host;
  HttpTestClient client(host.GetBaseUrl());

  for (size_t size : {size_t(2), size_t(1000), size_t(6 * 1024 * 1024)})
  {
    DicomInstanceSpec spec;
    spec.pixelDataSize = size;
    spec.seed = static_cast<unsigned>(size);
    const std::string dicom = MakeDicomInstance(spec);
    const std::string id = Store(client, dicom);

    const HttpTestAnswer file = client.Get("/instances/" + id + "/file");
    EXPECT_EQ(200, file.status);
    EXPECT_EQ("application/dicom", file.headers.at("content-type"));
    EXPECT_TRUE(file.body == dicom) << "pixel data of " << size << " bytes";

    const Json::Value description = client.Get("/instances/" + id).ToJson();
    EXPECT_EQ(dicom.size(), description["FileSize"].asUInt64());
  }
}

TEST(HostStorage, StorageIsReadableByItsOwnerOnly)
{
  HostProcess host;
  HttpTestClient client(host.GetBaseUrl());
  Store(client, MakeDicomInstance(DicomInstanceSpec()));

  // The storage folder, the folders the host made in it, the index (with
  // its WAL files) and the file.
  const auto others = std::filesystem::perms::group_all | std::filesystem::perms::others_all;
  EXPECT_EQ(std::filesystem::perms::none,
            std::filesystem::status(host.GetStorageDirectory()).permissions() & others);
  size_t checked = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(host.GetStorageDirectory()))
  {
    EXPECT_EQ(std::filesystem::perms::none, entry.status().permissions() & others) << entry.path();
    checked++;
  }
  EXPECT_GE(checked, 4u);  // two folder levels, the file, the index
}

TEST(HostStorage, InstanceDescriptionHoldsTheMainTags)
{
  HostProcess host;
  HttpTestClient client(host.GetBaseUrl());

  DicomInstanceSpec spec;
  spec.sopInstanceUid = "1.2.826.0.1.3680043.10.999.1.1";
  spec.seriesInstanceUid = "1.2.826.0.1.3680043.10.999.1";
  spec.studyInstanceUid = "1.2.826.0.1.3680043.10.999";
  spec.patientId = "PATIENT-42";
  spec.instanceNumber = 17;
  const std::string id = Store(client, MakeDicomInstance(spec));

  const Json::Value description = client.Get("/instances/" + id).ToJson();
  EXPECT_EQ(id, description["ID"].asString());
  const Json::Value& tags = description["MainDicomTags"];
  EXPECT_EQ(spec.sopInstanceUid, tags["SOPInstanceUID"].asString());
  EXPECT_EQ(spec.seriesInstanceUid, tags["SeriesInstanceUID"].asString());
  EXPECT_EQ(spec.studyInstanceUid, tags["StudyInstanceUID"].asString());
  EXPECT_EQ("PATIENT-42", tags["PatientID"].asString());
  EXPECT_EQ("17", tags["InstanceNumber"].asString());
  EXPECT_FALSE(description["ParentSeries"].asString().empty());

  const Json::Value list = client.Get("/instances").ToJson();
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(id, list[0].asString());
}

TEST(HostStorage, SameInstanceStoredTwiceKeepsOneIdentifier)
{
  HostProcess host;
  HttpTestClient client(host.GetBaseUrl());
  const std::string dicom = MakeDicomInstance(DicomInstanceSpec());

  const Json::Value first = client.Post("/instances", dicom).ToJson();
  const Json::Value second = client.Post("/instances", dicom).ToJson();
  EXPECT_EQ("Success", first["Status"].asString());
  EXPECT_EQ("AlreadyStored", second["Status"].asString());
  EXPECT_EQ(first["ID"], second["ID"]);
  EXPECT_EQ(1u, client.Get("/instances").ToJson().size());

  // The change log holds one "NewInstance" only.
  EXPECT_EQ(1u, client.Get("/changes").ToJson()["Changes"].size());
}

TEST(HostStorage, GzipEncodedUploadIsStoredDecoded)
{
  HostProcess host;
  HttpTestClient client(host.GetBaseUrl());
  DicomInstanceSpec spec;
  spec.pixelDataSize = 100000;
  const std::string dicom = MakeDicomInstance(spec);

  const HttpTestAnswer answer =
      client.Post("/instances", HostTesting::Gzip(dicom), {{"Content-Encoding", "gzip"}});
  ASSERT_EQ(200, answer.status) << answer.body;
  const std::string id = answer.ToJson()["ID"].asString();
  EXPECT_TRUE(client.Get("/instances/" + id + "/file").body == dicom);
}

TEST(HostStorage, BodiesThatAreNotDicomAreRefusedAndNothingIsStored)
{
  HostProcess host;
  HttpTestClient client(host.GetBaseUrl());

  // The last one is a valid file cut in the middle of its pixel data.
  DicomInstanceSpec spec;
  const std::string valid = MakeDicomInstance(spec);
  const std::string truncated = valid.substr(0, valid.size() / 2 - 7);
  const std::string bodies[] = {"", "hello", std::string(132, '\0') + "DICM", truncated};
  for (const std::string& body : bodies)
  {
    const HttpTestAnswer answer = client.Post("/instances", body);
    EXPECT_EQ(400, answer.status) << "body of " << body.size() << " bytes";
  }
  EXPECT_EQ(0u, client.Get("/instances").ToJson().size());
  EXPECT_EQ(0u, client.Get("/changes").ToJson()["Changes"].size());
}

TEST(HostStorage, MetadataCanBeWrittenReadAndDeleted)
{
  HostProcess host;
  HttpTestClient client(host.GetBaseUrl());
  const std::string id = Store(client, MakeDicomInstance(DicomInstanceSpec()));
  const std::string uri = "/instances/" + id + "/metadata/4455";

  EXPECT_EQ(404, client.Get(uri).status);
  EXPECT_EQ(200, client.Put(uri, "first").status);
  EXPECT_EQ(200, client.Put(uri, "b3c1a2a0-uuid\n").status);
  const HttpTestAnswer read = client.Get(uri);
  EXPECT_EQ(200, read.status);
  EXPECT_EQ("b3c1a2a0-uuid\n", read.body);
  EXPECT_EQ(200, client.Delete(uri).status);
  EXPECT_EQ(404, client.Get(uri).status);

  struct
  {
    const char* method;
    std::string uri;
    long status;
  } refused[] = {
      {"PUT", "/instances/unknown/metadata/4455", 404},
      {"DELETE", uri, 404},
      {"PUT", "/instances/" + id + "/metadata/not-a-number", 400},
      {"GET", "/instances/" + id + "/metadata/-1", 400},
  };
  for (const auto& item : refused)
  {
    EXPECT_EQ(item.status, client.Request(item.method, item.uri, "value", {}).status)
        << item.method << " " << item.uri;
  }
}

TEST(HostStorage, ChangeLogPagesChainThroughTheirCursors)
{
  HostProcess host;
  HttpTestClient client(host.GetBaseUrl());

  std::vector<std::string> stored;
  for (int i = 0; i < 250; i++)
  {
    DicomInstanceSpec spec;
    spec.instanceNumber = i;
    stored.push_back(Store(client, MakeDicomInstance(spec)));
  }

  std::vector<std::string> seen;
  std::vector<size_t> pageSizes;
  int64_t since = 0;
  bool done = false;
  while (!done && pageSizes.size() < 10)
  {
    const Json::Value page = client.Get("/changes?limit=100&since=" + std::to_string(since)).ToJson();
    ASSERT_TRUE(page["Changes"].isArray());
    pageSizes.push_back(page["Changes"].size());
    for (const Json::Value& change : page["Changes"])
    {
      EXPECT_EQ("NewInstance", change["ChangeType"].asString());
      EXPECT_EQ("Instance", change["ResourceType"].asString());
      EXPECT_GT(change["Seq"].asInt64(), since);
      seen.push_back(change["ID"].asString());
    }
    done = page["Done"].asBool();
    since = page["Last"].asInt64();
  }
  EXPECT_EQ((std::vector<size_t>{100, 100, 50}), pageSizes);
  EXPECT_EQ(stored, seen);

  // Past the end: an empty page that is done and keeps the cursor.
  const Json::Value end = client.Get("/changes?since=" + std::to_string(since)).ToJson();
  EXPECT_EQ(0u, end["Changes"].size());
  EXPECT_TRUE(end["Done"].asBool());
  EXPECT_EQ(since, end["Last"].asInt64());
}

TEST(HostStorage, DeletionRemovesTheInstanceAndLogsIt)
{
  HostProcess host;
  HttpTestClient client(host.GetBaseUrl());
  const std::string dicom = MakeDicomInstance(DicomInstanceSpec());
  const std::string id = Store(client, dicom);
  ASSERT_EQ(200, client.Put("/instances/" + id + "/metadata/4455", "tag").status);

  EXPECT_EQ(200, client.Delete("/instances/" + id).status);
  EXPECT_EQ(404, client.Get("/instances/" + id).status);
  EXPECT_EQ(404, client.Get("/instances/" + id + "/file").status);
  EXPECT_EQ(404, client.Delete("/instances/" + id).status);

  const Json::Value changes = client.Get("/changes").ToJson()["Changes"];
  ASSERT_EQ(2u, changes.size());
  EXPECT_EQ("Deleted", changes[1]["ChangeType"].asString());
  EXPECT_EQ(id, changes[1]["ID"].asString());

  // Stored again, it starts without the metadata of its former self.
  EXPECT_EQ(id, Store(client, dicom));
  EXPECT_EQ(404, client.Get("/instances/" + id + "/metadata/4455").status);
}

TEST(HostStorage, RestartKeepsInstancesMetadataAndGlobalProperties)
{
  Json::Value configuration(Json::objectValue);
  configuration["Plugins"].append(GetSamplePluginPath());
  HostProcess host(configuration);
  HttpTestClient client(host.GetBaseUrl());

  const std::string dicom = MakeDicomInstance(DicomInstanceSpec());
  const std::string id = Store(client, dicom);
  ASSERT_EQ(200, client.Put("/instances/" + id + "/metadata/4455", "sync-uuid").status);
  ASSERT_EQ(200, client.Put("/sample/property/5467", "{\"kept\": true}").status);
  ASSERT_EQ(200, client.Put("/peers/remote", "{\"Url\": \"http://remote:8042/\"}").status);

  host.Restart();
  client.SetBaseUrl(host.GetBaseUrl());

  EXPECT_TRUE(client.Get("/instances/" + id + "/file").body == dicom);
  EXPECT_EQ("sync-uuid", client.Get("/instances/" + id + "/metadata/4455").body);
  EXPECT_EQ("{\"kept\": true}", client.Get("/sample/property/5467").body);
  EXPECT_EQ("(default)", client.Get("/sample/property/5468").body);
  EXPECT_EQ("http://remote:8042/", client.Get("/peers/remote").ToJson()["Url"].asString());
}

TEST(HostStorage, CrashLeavesNoHalfWrittenInstance)
{
  HostProcess host;
  HttpTestClient client(host.GetBaseUrl());
  const std::string id = Store(client, MakeDicomInstance(DicomInstanceSpec()));

  host.Kill();
  host.Restart();
  client.SetBaseUrl(host.GetBaseUrl());
  EXPECT_EQ(200, client.Get("/instances/" + id + "/file").status);
  EXPECT_EQ(1u, client.Get("/instances").ToJson().size());
}

TEST(HostRestApi, UnknownResourcesAndBadRequestsGetTheirStatus)
{
  HostProcess host;
  HttpTestClient client(host.GetBaseUrl());

  // Deeper than the JSON reader accepts: refused like any other bad body.
  const std::string deeplyNested = std::string(5000, '[') + std::string(5000, ']');
  struct
  {
    const char* method;
    const char* uri;
    const char* body;
    long status;
  } cases[] = {
      {"GET", "/no-such-route", "", 404},
      {"GET", "/instances/unknown", "", 404},
      {"GET", "/instances/unknown/file", "", 404},
      {"GET", "/peers/unknown", "", 404},
      {"DELETE", "/peers/unknown", "", 404},
      {"GET", "/plugins/unknown", "", 404},
      {"PUT", "/peers/bad", "{\"NoUrl\": 1}", 400},
      {"PUT", "/peers/bad", "not json", 400},
      {"PUT", "/peers/bad", deeplyNested.c_str(), 400},
      {"GET", "/changes?limit=abc", "", 400},
      {"GET", "/changes?since=-4", "", 400},
      {"PUT", "/system", "", 405},
      {"PATCH", "/instances", "", 405},
  };
  for (const auto& item : cases)
  {
    const HttpTestAnswer answer = client.Request(item.method, item.uri, item.body, {});
    EXPECT_EQ(item.status, answer.status) << item.method << " " << item.uri;
  }

  // Errors carry a small JSON body naming the code.
  const Json::Value error = client.Get("/no-such-route").ToJson();
  EXPECT_EQ(17, error["ErrorCode"].asInt());
  EXPECT_EQ(404, error["HttpStatus"].asInt());
}

TEST(HostRestApi, SystemPeersAndExplorer)
{
  Json::Value configuration(Json::objectValue);
  configuration["Name"] = "Test server";
  HostProcess host(configuration, {{"VELKARN_REPORTED_VERSION", "1.4.2"}});
  HttpTestClient client(host.GetBaseUrl());

  const Json::Value system = client.Get("/system").ToJson();
  EXPECT_EQ("Test server", system["Name"].asString());
  EXPECT_EQ("1.4.2", system["Version"].asString());

  ASSERT_EQ(
      200,
      client.Put("/peers/b", "{\"Url\": \"http://b/\", \"HttpHeaders\": {\"Authorization\": \"x\"}}").status);
  ASSERT_EQ(200, client.Put("/peers/a", "{\"Url\": \"http://a/\"}").status);
  EXPECT_EQ(400, client.Put("/peers/c", "{\"Url\": \"http://c/\", \"HttpHeaders\": {\"A\": 1}}").status);
  const Json::Value peers = client.Get("/peers").ToJson();
  ASSERT_EQ(2u, peers.size());
  EXPECT_EQ("a", peers[0].asString());
  // The header's value (credentials, usually) is masked over HTTP; the index holds it.
  EXPECT_EQ("********", client.Get("/peers/b").ToJson()["HttpHeaders"]["Authorization"].asString());
  std::string stored;
  ASSERT_TRUE(HostIndexFile(host.GetStorageDirectory()).ReadDeclaration("peers", "b", stored));
  EXPECT_EQ("{\"HttpHeaders\":{\"Authorization\":\"x\"},\"Url\":\"http://b/\"}", stored);
  EXPECT_EQ(200, client.Delete("/peers/b").status);
  EXPECT_EQ(1u, client.Get("/peers").ToJson().size());

  const HttpTestAnswer root = client.Get("/");
  EXPECT_EQ(302, root.status);
  EXPECT_EQ("/explorer/index.html", root.headers.at("location"));
  const HttpTestAnswer page = client.Get("/explorer/index.html");
  EXPECT_EQ(200, page.status);
  EXPECT_NE(std::string::npos, page.body.find("id=\"lookup\""));
  EXPECT_NE(std::string::npos, page.body.find("id=\"lookup-result\""));
  EXPECT_EQ(200, client.Get("/explorer/libs/jquery.min.js").status);
}
