// velkarn-host on the network: outgoing HTTP(S) through the plug-in service,
// HTTPS serving, Basic authentication and the DICOMweb module.

#include "Tests/Harness/ConnectProxy.h"
#include "Tests/Harness/DicomGenerator.h"
#include "Tests/Harness/HostProcess.h"
#include "Tests/Harness/HttpTestClient.h"
#include "Tests/Harness/TestCertificates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace TestHarness;

namespace
{
const char* const cloudHost_ = "cloud.zenbar.test";

std::string ToJsonText(const Json::Value& value)
{
  Json::StreamWriterBuilder builder;
  return Json::writeString(builder, value);
}

// An outgoing call made by the sample plug-in of "client"'s host.
Json::Value CallOut(const HttpTestClient& client, const std::string& method, const std::string& url,
                    const Json::Value& headers = Json::Value(Json::objectValue), const std::string& body = "",
                    const std::string& username = "", const std::string& password = "")
{
  Json::Value call(Json::objectValue);
  call["Method"] = method;
  call["Url"] = url;
  call["Headers"] = headers;
  call["Body"] = body;
  call["Username"] = username;
  call["Password"] = password;
  const HttpTestAnswer answer = client.Post("/sample/http", ToJsonText(call));
  EXPECT_EQ(200, answer.status) << answer.body;
  return answer.ToJson();
}

Json::Value ParseText(const std::string& text)
{
  Json::Value value;
  Json::Reader().parse(text, value);
  return value;
}

// A remote HTTPS host with the sample plug-in, Basic authentication and a
// certificate for cloudHost_ signed by a CA that the tests made.
class HttpsRemote : public ::testing::Test
{
protected:
  void SetUp() override
  {
    certificates_ = MakeTestCertificates(folder_.GetPath(), cloudHost_);
    Json::Value configuration(Json::objectValue);
    configuration["SslEnabled"] = true;
    configuration["SslCertificate"] = certificates_.serverCertificate;
    configuration["SslPrivateKey"] = certificates_.serverKey;
    configuration["AuthenticationEnabled"] = true;
    configuration["RegisteredUsers"]["alice"] = "secret";
    configuration["Plugins"].append(GetSamplePluginPath());
    remote_ = std::make_unique<HostProcess>(configuration);
    remoteClient_.SetBaseUrl(remote_->GetBaseUrl());
    remoteClient_.SetCaCertificates(certificates_.caCertificate);
  }

  // A local host whose sample plug-in calls out, with extra configuration.
  std::unique_ptr<HostProcess> StartLocal(Json::Value configuration)
  {
    configuration["Plugins"].append(GetSamplePluginPath());
    return std::make_unique<HostProcess>(configuration);
  }

  std::string RemotePort() const { return std::to_string(remote_->GetPort()); }

  TemporaryDirectory folder_;
  TestCertificates certificates_;
  std::unique_ptr<HostProcess> remote_;
  HttpTestClient remoteClient_;
};
}  // namespace

TEST_F(HttpsRemote, ServesHttpsAndChecksBasicCredentials)
{
  struct
  {
    const char* user;
    const char* password;
    long status;
  } cases[] = {
      {"", "", 401},      {"alice", "wrong", 401},  {"bob", "secret", 401},
      {"alice", "", 401}, {"alice", "secret", 200},
  };
  for (const auto& item : cases)
  {
    HttpTestClient client = remoteClient_;
    if (item.user[0] != '\0')
    {
      client.SetCredentials(item.user, item.password);
    }
    const HttpTestAnswer answer = client.Get("/system");
    EXPECT_EQ(item.status, answer.status) << item.user << ":" << item.password << " " << answer.error;
    if (answer.status == 401)
    {
      EXPECT_EQ(1u, answer.headers.count("www-authenticate"));
    }
  }

  // The scheme is case-insensitive; the credentials are not.
  EXPECT_EQ(200, remoteClient_.Get("/system", {{"Authorization", "basic YWxpY2U6c2VjcmV0"}}).status);
  EXPECT_EQ(401, remoteClient_.Get("/system", {{"Authorization", "Basic QUxJQ0U6c2VjcmV0"}}).status);
  EXPECT_EQ(401, remoteClient_.Get("/system", {{"Authorization", "Basic not base64!"}}).status);
  EXPECT_EQ(401, remoteClient_.Get("/system", {{"Authorization", "Bearer YWxpY2U6c2VjcmV0"}}).status);

  // Without the test CA the server's certificate is not trusted.
  HttpTestClient untrusting(remote_->GetBaseUrl());
  const HttpTestAnswer refused = untrusting.Get("/system");
  EXPECT_EQ(0, refused.status);
  EXPECT_FALSE(refused.error.empty());
}

TEST_F(HttpsRemote, OutgoingHttpsIsVerifiedAgainstTheConfiguredAuthorities)
{
  const std::string url = "https://127.0.0.1:" + RemotePort() + "/system";

  auto withoutCa = StartLocal(Json::Value(Json::objectValue));
  const Json::Value refused =
      CallOut(HttpTestClient(withoutCa->GetBaseUrl()), "GET", url, Json::objectValue, "", "alice", "secret");
  EXPECT_NE(0, refused["Code"].asInt());
  EXPECT_TRUE(refused["Body"].asString().empty());
  EXPECT_TRUE(withoutCa->WaitForLog("HTTP GET " + url + " failed"));

  Json::Value configuration(Json::objectValue);
  configuration["HttpsCACertificates"] = certificates_.caCertificate;
  configuration["HttpConnectTo"][std::string(cloudHost_) + ":443"] = "127.0.0.1:" + RemotePort();
  auto withCa = StartLocal(configuration);
  HttpTestClient local(withCa->GetBaseUrl());

  const Json::Value accepted = CallOut(local, "GET", url, Json::objectValue, "", "alice", "secret");
  EXPECT_EQ(0, accepted["Code"].asInt());
  EXPECT_EQ(200, accepted["Status"].asInt());
  EXPECT_EQ("2.0.0", ParseText(accepted["Body"].asString())["Version"].asString());
  EXPECT_EQ("application/json", accepted["Headers"]["Content-Type"].asString());

  // The fixed cloud name reaches the local server, and TLS is checked
  // against that name.
  const Json::Value redirected = CallOut(local, "GET", std::string("https://") + cloudHost_ + "/system",
                                         Json::objectValue, "", "alice", "secret");
  EXPECT_EQ(0, redirected["Code"].asInt());
  EXPECT_EQ(200, redirected["Status"].asInt());

  // Credentials in a configured header work like the user and password.
  Json::Value headers(Json::objectValue);
  headers["Authorization"] = "Basic YWxpY2U6c2VjcmV0";  // alice:secret
  EXPECT_EQ(0, CallOut(local, "GET", url, headers)["Code"].asInt());
}

TEST_F(HttpsRemote, OutgoingRequestsGoThroughTheConfiguredProxyAndItsPasswordIsNeverLogged)
{
  ConnectProxy proxy;
  const std::string url = "https://127.0.0.1:" + RemotePort() + "/system";

  Json::Value configuration(Json::objectValue);
  configuration["HttpsCACertificates"] = certificates_.caCertificate;
  configuration["HttpProxy"] = "http://gateway:proxy-secret@127.0.0.1:" + std::to_string(proxy.GetPort());
  auto local = StartLocal(configuration);
  HttpTestClient client(local->GetBaseUrl());

  const Json::Value accepted = CallOut(client, "GET", url, Json::objectValue, "", "alice", "secret");
  EXPECT_EQ(0, accepted["Code"].asInt());
  EXPECT_EQ(200, accepted["Status"].asInt());
  EXPECT_EQ("2.0.0", ParseText(accepted["Body"].asString())["Version"].asString());

  // The request went through a tunnel to the destination, with the proxy's
  // credentials (gateway:proxy-secret), and TLS ran end to end inside it.
  const std::vector<ConnectProxy::Tunnel> tunnels = proxy.GetTunnels();
  ASSERT_EQ(1u, tunnels.size());
  EXPECT_EQ("127.0.0.1:" + RemotePort(), tunnels[0].target);
  EXPECT_EQ("Basic Z2F0ZXdheTpwcm94eS1zZWNyZXQ=", tunnels[0].authorization);

  // The destination's certificate is still verified through the proxy.
  Json::Value untrusting(Json::objectValue);
  untrusting["HttpProxy"] = configuration["HttpProxy"];
  auto withoutCa = StartLocal(untrusting);
  EXPECT_NE(0, CallOut(HttpTestClient(withoutCa->GetBaseUrl()), "GET", url)["Code"].asInt());
  EXPECT_EQ(2u, proxy.GetTunnels().size());

  for (const HostProcess* host : {local.get(), withoutCa.get()})
  {
    EXPECT_TRUE(host->LogContains("through the proxy http://***@127.0.0.1:")) << host->GetLog();
    EXPECT_EQ(std::string::npos, host->GetLog().find("proxy-secret"));
  }
}

TEST_F(HttpsRemote, AnswersOtherThan2xxGiveAnErrorCode)
{
  Json::Value configuration(Json::objectValue);
  configuration["HttpsCACertificates"] = certificates_.caCertificate;
  auto local = StartLocal(configuration);
  HttpTestClient client(local->GetBaseUrl());
  const std::string base = "https://127.0.0.1:" + RemotePort();

  struct
  {
    const char* uri;
    const char* password;
    int status;
  } cases[] = {
      {"/no-such-route", "secret", 404},
      {"/sample/error/3", "secret", 400},
      {"/sample/no-answer", "secret", 500},
      {"/system", "wrong", 401},
  };
  for (const auto& item : cases)
  {
    const Json::Value result =
        CallOut(client, "GET", base + item.uri, Json::objectValue, "", "alice", item.password);
    EXPECT_NE(0, result["Code"].asInt()) << item.uri;
    EXPECT_EQ(item.status, result["Status"].asInt()) << item.uri;
    EXPECT_TRUE(local->WaitForLog("HTTP GET " + base + item.uri + " answered with status " +
                                  std::to_string(item.status)));
  }

  // Nothing listens there: a transport failure.
  const Json::Value unreachable =
      CallOut(client, "GET", "http://127.0.0.1:" + std::to_string(FindFreePort()) + "/system");
  EXPECT_NE(0, unreachable["Code"].asInt());
  EXPECT_EQ(0, unreachable["Status"].asInt());
}

TEST_F(HttpsRemote, EmptyHeaderValuesSuppressTheTransportsOwnHeader)
{
  Json::Value configuration(Json::objectValue);
  configuration["HttpsCACertificates"] = certificates_.caCertificate;
  auto local = StartLocal(configuration);
  HttpTestClient client(local->GetBaseUrl());
  const std::string url = "https://127.0.0.1:" + RemotePort() + "/sample/echo/a/b";
  // libcurl asks for "100-continue" before a body of more than 1 MiB.
  const std::string body(2 * 1024 * 1024, 'x');

  Json::Value plain(Json::objectValue);
  plain["X-Zenbar"] = "1";
  const Json::Value withExpect =
      ParseText(CallOut(client, "POST", url, plain, body, "alice", "secret")["Body"].asString());
  EXPECT_EQ("1", withExpect["Headers"]["x-zenbar"].asString());
  EXPECT_EQ("100-continue", withExpect["Headers"]["expect"].asString());

  Json::Value suppressing = plain;
  suppressing["Expect"] = "";
  const Json::Value withoutExpect =
      ParseText(CallOut(client, "POST", url, suppressing, body, "alice", "secret")["Body"].asString());
  EXPECT_EQ("1", withoutExpect["Headers"]["x-zenbar"].asString());
  EXPECT_FALSE(withoutExpect["Headers"].isMember("expect"));
  EXPECT_EQ(2, withoutExpect["Method"].asInt());
}

namespace
{
std::string MakeMultipart(const std::vector<std::string>& parts, const std::string& boundary)
{
  std::string body;
  for (const std::string& part : parts)
  {
    body += "--" + boundary + "\r\nContent-Length: " + std::to_string(part.size()) +
            "\r\nContent-Type: application/dicom\r\n\r\n" + part + "\r\n";
  }
  return body + "--" + boundary + "--";
}

std::set<std::string> ReadSequence(const Json::Value& answer, const char* sequence, const char* tag)
{
  std::set<std::string> values;
  for (const Json::Value& item : answer[sequence]["Value"])
  {
    values.insert(item[tag]["Value"][0].asString());
  }
  return values;
}
}  // namespace

TEST(HostDicomWeb, StowRsStoresEachPartAndReportsTheRefusedOnes)
{
  Json::Value configuration(Json::objectValue);
  configuration["DicomWeb"]["Enable"] = true;
  configuration["DicomWeb"]["Root"] = "/dicom-web/";
  HostProcess host(configuration);
  HttpTestClient client(host.GetBaseUrl());
  const std::string boundary = "6f1e2f6a-3b7d-4c49-9a55-0f6b1c1d2e3f";
  const std::map<std::string, std::string> headers = {
      {"Content-Type", "multipart/related; type=\"application/dicom\"; boundary=" + boundary},
      {"Accept", "application/dicom+json"}};

  std::vector<std::string> instances;
  std::set<std::string> uids;
  for (int i = 0; i < 3; i++)
  {
    DicomInstanceSpec spec;
    spec.sopInstanceUid = MakeUid();
    // The boundary inside the pixel data must not cut the part.
    spec.pixelDataSize = 300000;
    spec.seed = i;
    std::string dicom = MakeDicomInstance(spec);
    dicom.replace(dicom.size() - 1000, boundary.size() + 4, "\r\n--" + boundary);
    instances.push_back(dicom);
    uids.insert(spec.sopInstanceUid);
  }

  const HttpTestAnswer stored =
      client.Post("/dicom-web/studies", MakeMultipart(instances, boundary), headers);
  ASSERT_EQ(200, stored.status) << stored.body;
  const Json::Value answer = stored.ToJson();
  EXPECT_EQ(uids, ReadSequence(answer, "00081199", "00081155"));
  EXPECT_EQ(std::set<std::string>{"1.2.840.10008.5.1.4.1.1.7"}, ReadSequence(answer, "00081199", "00081150"));
  EXPECT_FALSE(answer.isMember("00081198"));

  const Json::Value ids = client.Get("/instances").ToJson();
  ASSERT_EQ(3u, ids.size());
  for (const Json::Value& id : ids)
  {
    const std::string file = client.Get("/instances/" + id.asString() + "/file").body;
    EXPECT_NE(instances.end(), std::find(instances.begin(), instances.end(), file));
  }

  // One good part and one that is not DICOM: 202 and one failure.
  const std::string another = MakeDicomInstance(DicomInstanceSpec());
  const HttpTestAnswer partial =
      client.Post("/dicom-web/studies", MakeMultipart({another, "junk"}, boundary), headers);
  EXPECT_EQ(202, partial.status);
  const Json::Value partialAnswer = partial.ToJson();
  EXPECT_EQ(1u, partialAnswer["00081199"]["Value"].size());
  ASSERT_EQ(1u, partialAnswer["00081198"]["Value"].size());
  EXPECT_TRUE(partialAnswer["00081198"]["Value"][0].isMember("00081197"));

  EXPECT_EQ(409, client.Post("/dicom-web/studies", MakeMultipart({"junk"}, boundary), headers).status);
  EXPECT_EQ(415,
            client.Post("/dicom-web/studies", instances[0], {{"Content-Type", "application/dicom"}}).status);
  EXPECT_EQ(400, client
                     .Post("/dicom-web/studies",
                           "--" + boundary + "\r\nContent-Type: application/dicom\r\n\r\nxx", headers)
                     .status);
  EXPECT_EQ(4u, client.Get("/instances").ToJson().size());
}

TEST(HostDicomWeb, StudiesQueryHonoursLimitAndServersListHasPeerShapes)
{
  Json::Value configuration(Json::objectValue);
  configuration["DicomWeb"]["Enable"] = true;
  configuration["DicomWeb"]["Root"] = "dicomweb";
  HostProcess host(configuration);
  HttpTestClient client(host.GetBaseUrl());

  for (int i = 0; i < 3; i++)
  {
    DicomInstanceSpec spec;
    spec.patientId = "P" + std::to_string(i);
    ASSERT_EQ(200, client.Post("/instances", MakeDicomInstance(spec)).status);
    ASSERT_EQ(200, client.Post("/instances", MakeDicomInstance(spec)).status);  // another study
  }
  EXPECT_EQ(6u, client.Get("/dicomweb/studies").ToJson().size());
  const Json::Value limited = client.Get("/dicomweb/studies?limit=2").ToJson();
  ASSERT_EQ(2u, limited.size());
  EXPECT_EQ("P0", limited[0]["00100020"]["Value"][0].asString());
  EXPECT_EQ(400, client.Get("/dicomweb/studies?limit=many").status);

  EXPECT_EQ(0u, client.Get("/dicomweb/servers").ToJson().size());
  ASSERT_EQ(200, client.Put("/dicomweb/servers/dryx", "{\"Url\": \"https://dryx/api/dicom-web\"}").status);
  EXPECT_EQ("dryx", client.Get("/dicomweb/servers").ToJson()[0].asString());
  EXPECT_EQ("https://dryx/api/dicom-web", client.Get("/dicomweb/servers/dryx").ToJson()["Url"].asString());
  EXPECT_EQ(200, client.Delete("/dicomweb/servers/dryx").status);
  EXPECT_EQ(404, client.Delete("/dicomweb/servers/dryx").status);
  EXPECT_EQ(404, client.Get("/dicomweb/servers/dryx").status);
  EXPECT_EQ(400, client.Put("/dicomweb/servers/x", "{}").status);
}

namespace
{
std::string EncodeBase64(const std::string& data)
{
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char c : data)
  {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6)
    {
      bits -= 6;
      encoded.push_back(alphabet[(buffer >> bits) & 0x3f]);
    }
  }
  if (bits > 0)
  {
    encoded.push_back(alphabet[(buffer << (6 - bits)) & 0x3f]);
  }
  while (encoded.size() % 4 != 0)
  {
    encoded.push_back('=');
  }
  return encoded;
}
}  // namespace

TEST(HostDicomWeb, AnotherHostUploadsThreeInstancesByStowRs)
{
  Json::Value remoteConfiguration(Json::objectValue);
  remoteConfiguration["DicomWeb"]["Enable"] = true;
  HostProcess remote(remoteConfiguration);
  Json::Value localConfiguration(Json::objectValue);
  localConfiguration["Plugins"].append(GetSamplePluginPath());
  HostProcess local(localConfiguration);

  const std::string boundary = "0d4f3a1e-8c2b-4b7a-a1f0-5e6d7c8b9a00";
  std::vector<std::string> instances;
  std::set<std::string> uids;
  for (int i = 0; i < 3; i++)
  {
    DicomInstanceSpec spec;
    spec.sopInstanceUid = MakeUid();
    spec.pixelDataSize = 1024 * 1024;
    spec.seed = 10 + i;
    instances.push_back(MakeDicomInstance(spec));
    uids.insert(spec.sopInstanceUid);
  }

  Json::Value call(Json::objectValue);
  call["Method"] = "POST";
  call["Url"] = remote.GetBaseUrl() + "/dicom-web/studies";
  call["Headers"]["Content-Type"] = "multipart/related; type=\"application/dicom\"; boundary=" + boundary;
  call["Headers"]["Accept"] = "application/dicom+json";
  call["Headers"]["Expect"] = "";
  call["BodyBase64"] = EncodeBase64(MakeMultipart(instances, boundary));
  const HttpTestAnswer answer = HttpTestClient(local.GetBaseUrl()).Post("/sample/http", ToJsonText(call));
  ASSERT_EQ(200, answer.status) << answer.body;
  const Json::Value result = answer.ToJson();
  ASSERT_EQ(0, result["Code"].asInt());
  EXPECT_EQ(200, result["Status"].asInt());
  EXPECT_EQ(uids, ReadSequence(ParseText(result["Body"].asString()), "00081199", "00081155"));

  HttpTestClient remoteClient(remote.GetBaseUrl());
  const Json::Value ids = remoteClient.Get("/instances").ToJson();
  ASSERT_EQ(3u, ids.size());
  for (const Json::Value& id : ids)
  {
    const std::string file = remoteClient.Get("/instances/" + id.asString() + "/file").body;
    EXPECT_NE(instances.end(), std::find(instances.begin(), instances.end(), file));
  }
}

// The answer of a refusal reaches the plug-in through its own service,
// on the thread that made the call, until the thread's next request: a STOW-RS
// 409 with its Failed SOP Sequence, then nothing after a success.
TEST(HostOutgoing, RefusalAnswerIsHandedOverAfterTheFailedCall)
{
  Json::Value remoteConfiguration(Json::objectValue);
  remoteConfiguration["DicomWeb"]["Enable"] = true;
  HostProcess remote(remoteConfiguration);
  Json::Value localConfiguration(Json::objectValue);
  localConfiguration["Plugins"].append(GetSamplePluginPath());
  HostProcess local(localConfiguration);
  const HttpTestClient client(local.GetBaseUrl());

  const std::string boundary = "5e6d7c8b-9a00-4b7a-a1f0-0d4f3a1e8c2b";
  Json::Value headers(Json::objectValue);
  headers["Content-Type"] = "multipart/related; type=\"application/dicom\"; boundary=" + boundary;
  headers["Accept"] = "application/dicom+json";
  const Json::Value refused = CallOut(client, "POST", remote.GetBaseUrl() + "/dicom-web/studies", headers,
                                      MakeMultipart({"junk"}, boundary));
  EXPECT_NE(0, refused["Code"].asInt());
  EXPECT_EQ(409, refused["Status"].asInt());
  EXPECT_EQ("", refused["Body"].asString());
  EXPECT_EQ(0, refused["RefusalCode"].asInt());
  const Json::Value failed = ParseText(refused["RefusalBody"].asString());
  ASSERT_EQ(1u, failed["00081198"]["Value"].size()) << refused["RefusalBody"].asString();
  EXPECT_TRUE(failed["00081198"]["Value"][0].isMember("00081197"));
  EXPECT_NE(std::string::npos, refused["RefusalHeadersText"].asString().find("application/dicom+json"))
      << refused["RefusalHeadersText"].asString();

  const Json::Value answered = CallOut(client, "GET", remote.GetBaseUrl() + "/dicom-web/studies");
  EXPECT_EQ(0, answered["Code"].asInt());
  EXPECT_EQ("", answered["RefusalBody"].asString());
  EXPECT_EQ("", answered["RefusalHeadersText"].asString());
}

// The instances of one study: by Study Instance UID through the DICOMweb
// module (paged), by study identifier through the REST API.
TEST(HostDicomWeb, InstancesOfOneStudyArePagedAndListedByIdentifier)
{
  Json::Value configuration(Json::objectValue);
  configuration["DicomWeb"]["Enable"] = true;
  HostProcess host(configuration);
  HttpTestClient client(host.GetBaseUrl());

  const std::string study = MakeUid();
  std::vector<std::string> uids;
  for (int i = 0; i < 3; i++)
  {
    DicomInstanceSpec spec;
    spec.studyInstanceUid = study;
    spec.sopInstanceUid = MakeUid();
    spec.instanceNumber = i + 1;
    spec.seed = 20 + i;
    uids.push_back(spec.sopInstanceUid);
    ASSERT_EQ(200, client.Post("/instances", MakeDicomInstance(spec)).status);
  }
  ASSERT_EQ(200, client.Post("/instances", MakeDicomInstance(DicomInstanceSpec())).status);  // another study

  std::vector<std::string> listed;
  for (int offset = 0; offset < 4; offset += 2)
  {
    const HttpTestAnswer page =
        client.Get("/dicom-web/studies/" + study +
                   "/instances?includefield=00080018&limit=2&offset=" + std::to_string(offset));
    ASSERT_EQ(200, page.status);
    EXPECT_EQ(0u, page.headers.count("content-type")
                      ? page.headers.at("content-type").find("application/dicom+json")
                      : 1);
    for (const Json::Value& item : page.ToJson())
    {
      listed.push_back(item["00080018"]["Value"][0].asString());
    }
  }
  EXPECT_EQ(uids, listed);
  EXPECT_EQ(0u, client.Get("/dicom-web/studies/1.2.3.4/instances").ToJson().size());
  EXPECT_EQ(400, client.Get("/dicom-web/studies/" + study + "/instances?limit=many").status);

  const Json::Value first =
      client.Get("/instances/" + client.Get("/instances").ToJson()[0].asString()).ToJson();
  const Json::Value descriptions =
      client.Get("/studies/" + first["ParentStudy"].asString() + "/instances").ToJson();
  ASSERT_EQ(3u, descriptions.size());
  for (size_t i = 0; i < 3; i++)
  {
    EXPECT_EQ(uids[i],
              descriptions[static_cast<Json::ArrayIndex>(i)]["MainDicomTags"]["SOPInstanceUID"].asString());
  }
  EXPECT_EQ(404, client.Get("/studies/unknown/instances").status);
}

TEST(HostOutgoing, HttpTimeoutAppliesToRequestsWithoutTheirOwn)
{
  Json::Value configuration(Json::objectValue);
  configuration["Plugins"].append(GetSamplePluginPath());
  configuration["HttpTimeout"] = 1;
  HostProcess host(configuration);
  HttpTestClient client(host.GetBaseUrl());
  const std::string url = host.GetBaseUrl() + "/sample/sleep/1500";

  const Json::Value timedOut = CallOut(client, "GET", url);
  EXPECT_EQ(16, timedOut["Code"].asInt());  // Timeout

  Json::Value call(Json::objectValue);
  call["Url"] = url;
  call["Timeout"] = 10;
  const Json::Value answered = client.Post("/sample/http", ToJsonText(call)).ToJson();
  EXPECT_EQ(0, answered["Code"].asInt());
  EXPECT_EQ("awake", answered["Body"].asString());
}
