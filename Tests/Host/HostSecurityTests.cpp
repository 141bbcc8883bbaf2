// How velkarn-host keeps intruders out: it listens beyond loopback only
// behind credentials, refuses state-changing requests that a browser sends
// from another site, keeps credentials out of its log, and never lets an
// outgoing request follow a redirect. Also what HTTP clients never see
// (global properties, the header values of declarations) and what a viewer may
// do.

#include "Host/OutgoingHttp/OutgoingHttpClient.h"
#include "Host/Sources/CrossSiteRequestFilter.h"
#include "Host/Sources/HostConfiguration.h"
#include "Tests/Harness/DicomGenerator.h"
#include "Tests/Harness/HostProcess.h"
#include "Tests/Harness/HttpTestClient.h"
#include "Tests/Harness/TestCertificates.h"
#include "Tests/Host/SamplePluginRest.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace TestHarness;

namespace
{
std::string ToJsonText(const Json::Value& value)
{
  return Json::writeString(Json::StreamWriterBuilder(), value);
}

Json::Value WithSamplePlugin(Json::Value configuration = Json::Value(Json::objectValue))
{
  configuration["Plugins"].append(GetSamplePluginPath());
  return configuration;
}

// An outgoing request made by the sample plug-in of the host behind "client".
Json::Value CallOut(const HttpTestClient& client, const std::string& url, const Json::Value& headers,
                    const std::string& username, const std::string& password)
{
  Json::Value call(Json::objectValue);
  call["Method"] = "POST";
  call["Url"] = url;
  call["Headers"] = headers;
  call["Body"] = "payload";
  call["Username"] = username;
  call["Password"] = password;
  const HttpTestAnswer answer = client.Post("/sample/http", ToJsonText(call));
  EXPECT_EQ(200, answer.status) << answer.body;
  return answer.ToJson();
}

// A plain HTTP server on loopback that records the requests it receives.
class RecordingServer
{
public:
  explicit RecordingServer(std::function<void(const httplib::Request&, httplib::Response&)> handler)
  {
    server_.Post(".*",
                 [this, handler](const httplib::Request& request, httplib::Response& response)
                 {
                   requests_++;
                   handler(request, response);
                 });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~RecordingServer()
  {
    server_.stop();
    thread_.join();
  }

  std::string GetUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int GetRequests() const { return requests_; }

private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> requests_{0};
};
}  // namespace

TEST(HostSecurity, ListeningBeyondLoopbackRequiresAuthenticationAndAUser)
{
  struct
  {
    const char* address;
    const char* authentication;  // extra members of the configuration
    bool accepted;
    const char* refusal = "\"HttpBindAddress\": refusing to listen on";  // what a refusal says
  } cases[] = {
      {"127.0.0.1", "", true},
      {"127.0.0.2", "", true},
      {"localhost", "", true},
      {"::1", "", true},
      {"0.0.0.0", "", false},
      {"::", "", false},
      {"192.168.1.20", "", false},
      {"velkarn.example", "", false},
      // Authentication without any user is refused on every address.
      {"0.0.0.0", ", \"AuthenticationEnabled\": true", false, "\"RegisteredUsers\": at least one user"},
      {"0.0.0.0", ", \"AuthenticationEnabled\": false, \"RegisteredUsers\": {\"alice\": \"pw\"}", false},
      {"0.0.0.0", ", \"AuthenticationEnabled\": true, \"RegisteredUsers\": {\"alice\": \"pw\"}", true},
  };
  for (const auto& item : cases)
  {
    const std::string text =
        std::string("{\"HttpBindAddress\": \"") + item.address + "\"" + item.authentication + "}";
    if (item.accepted)
    {
      EXPECT_NO_THROW(VelkarnHost::HostConfiguration::Parse(text, "")) << text;
    }
    else
    {
      try
      {
        VelkarnHost::HostConfiguration::Parse(text, "");
        ADD_FAILURE() << "accepted " << text;
      }
      catch (const VelkarnHost::ConfigurationError& e)
      {
        EXPECT_NE(std::string::npos, std::string(e.what()).find(item.refusal)) << e.what();
      }
    }
  }
}

TEST(HostSecurity, RefusalToListenIsOneLineAndNothingStarts)
{
  TemporaryDirectory folder;
  const std::string path = folder.Child("Configuration.json");
  WriteFileContent(path,
                   "{\"HttpBindAddress\": \"0.0.0.0\", \"HttpPort\": " + std::to_string(FindFreePort()) +
                       ", \"StorageDirectory\": \"" + folder.Child("Storage") + "\"}");
  const HostRun run = RunHostToCompletion({path});
  EXPECT_NE(0, run.exitCode);
  EXPECT_EQ(1, std::count(run.output.begin(), run.output.end(), '\n')) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("\"AuthenticationEnabled\"")) << run.output;
  EXPECT_EQ(std::string::npos, run.output.find("listening")) << run.output;

  // With credentials it listens on every interface, and asks for them.
  Json::Value configuration(Json::objectValue);
  configuration["HttpBindAddress"] = "0.0.0.0";
  configuration["AuthenticationEnabled"] = true;
  configuration["RegisteredUsers"]["alice"] = "wonderland";
  HostProcess host(configuration);
  HttpTestClient client(host.GetBaseUrl());
  EXPECT_EQ(401, client.Get("/system").status);
  client.SetCredentials("alice", "wonderland");
  EXPECT_EQ(200, client.Get("/system").status);
}

TEST(HostSecurity, CrossSiteFilterDecisions)
{
  struct
  {
    bool ssl;
    VelkarnPluginHttpMethod method;
    const char* host;    // nullptr: no header
    const char* origin;  // nullptr: no header
    const char* fetchSite;
    bool refused;
  } cases[] = {
      // Not from a browser page: nothing to judge.
      {false, VelkarnPluginHttpMethod_Post, "127.0.0.1:8042", nullptr, nullptr, false},
      {false, VelkarnPluginHttpMethod_Post, nullptr, nullptr, nullptr, false},
      // The host's own pages.
      {false, VelkarnPluginHttpMethod_Post, "127.0.0.1:8042", "http://127.0.0.1:8042", nullptr, false},
      {false, VelkarnPluginHttpMethod_Delete, "LocalHost:8042", "http://localhost:8042", "same-origin",
       false},
      {false, VelkarnPluginHttpMethod_Put, "pacs.example", "http://pacs.example:80", nullptr, false},
      {true, VelkarnPluginHttpMethod_Post, "pacs.example:443", "https://pacs.example", nullptr, false},
      // Behind a reverse proxy that terminates TLS and passes the Host on.
      {false, VelkarnPluginHttpMethod_Post, "pacs.example", "https://pacs.example", nullptr, false},
      {false, VelkarnPluginHttpMethod_Post, "pacs.example:8443", "https://pacs.example:8443", nullptr, false},
      {false, VelkarnPluginHttpMethod_Post, "pacs.example", "https://evil.example", nullptr, true},
      {false, VelkarnPluginHttpMethod_Post, "pacs.example", "https://pacs.example:8443", nullptr, true},
      // Another site, another port, another scheme, an opaque origin.
      {false, VelkarnPluginHttpMethod_Post, "127.0.0.1:8042", "https://evil.example", nullptr, true},
      {false, VelkarnPluginHttpMethod_Put, "127.0.0.1:8042", "http://127.0.0.1:3000", nullptr, true},
      {true, VelkarnPluginHttpMethod_Post, "pacs.example", "http://pacs.example", nullptr, true},
      {false, VelkarnPluginHttpMethod_Delete, "127.0.0.1:8042", "null", nullptr, true},
      {false, VelkarnPluginHttpMethod_Post, nullptr, "http://127.0.0.1:8042", nullptr, true},
      {false, VelkarnPluginHttpMethod_Post, "127.0.0.1:8042", nullptr, "cross-site", true},
      {false, VelkarnPluginHttpMethod_Post, "127.0.0.1:8042", "http://127.0.0.1:8042", "Cross-Site", true},
      // Reading is never refused.
      {false, VelkarnPluginHttpMethod_Get, "127.0.0.1:8042", "https://evil.example", "cross-site", false},
  };
  for (const auto& item : cases)
  {
    VelkarnHost::RestRequest request;
    request.method = item.method;
    request.uri = "/instances";
    if (item.host != nullptr)
    {
      request.headers["host"] = item.host;
    }
    if (item.origin != nullptr)
    {
      request.headers["origin"] = item.origin;
    }
    if (item.fetchSite != nullptr)
    {
      request.headers["sec-fetch-site"] = item.fetchSite;
    }
    EXPECT_EQ(item.refused, VelkarnHost::CrossSiteRequestFilter(item.ssl).IsRefused(request))
        << (item.ssl ? "https " : "http ") << (item.host ? item.host : "(no host) ")
        << (item.origin ? item.origin : "(no origin) ") << (item.fetchSite ? item.fetchSite : "");
  }
}

TEST(HostSecurity, StateChangesFromAnotherSiteAreRefusedEvenWithCredentials)
{
  Json::Value configuration(Json::objectValue);
  configuration["AuthenticationEnabled"] = true;
  configuration["RegisteredUsers"]["alice"] = "wonderland";
  HostProcess host(configuration);
  HttpTestClient client(host.GetBaseUrl());
  // A browser replays the credentials it remembers on a forged request.
  client.SetCredentials("alice", "wonderland");
  const std::string ownOrigin = host.GetBaseUrl();
  const std::map<std::string, std::string> evil = {{"Origin", "https://evil.example"}};

  const HttpTestAnswer refused = client.Post("/instances", MakeDicomInstance({}), evil);
  EXPECT_EQ(403, refused.status);
  EXPECT_EQ(403, refused.ToJson()["HttpStatus"].asInt());
  EXPECT_EQ(403, client.Post("/instances", MakeDicomInstance({}), {{"Sec-Fetch-Site", "cross-site"}}).status);
  EXPECT_EQ(0u, client.Get("/instances").ToJson().size());
  EXPECT_TRUE(host.LogContains("Refused a cross-site POST /instances from https://evil.example"));

  const HttpTestAnswer stored = client.Post("/instances", MakeDicomInstance({}), {{"Origin", ownOrigin}});
  ASSERT_EQ(200, stored.status) << stored.body;
  const std::string id = stored.ToJson()["ID"].asString();

  EXPECT_EQ(403, client.Put("/instances/" + id + "/metadata/4455", "forged", evil).status);
  EXPECT_EQ(403, client.Delete("/instances/" + id, {{"Origin", "null"}}).status);
  EXPECT_EQ(404, client.Get("/instances/" + id + "/metadata/4455").status);
  // Reading from another site is left to the browser's own rules.
  EXPECT_EQ(200, client.Get("/instances/" + id, evil).status);
  EXPECT_EQ(200, client.Delete("/instances/" + id, {{"Origin", ownOrigin}}).status);
}

TEST(HostSecurity, GlobalPropertiesAreServedToPluginsOnly)
{
  HostProcess host(WithSamplePlugin());
  HttpTestClient client(host.GetBaseUrl());
  const std::string document = "{\n  \"AutomatedRouting\" : true\n}\n";
  ASSERT_EQ(200, client.Put("/sample/property/5467", document).status);

  // The plug-in reads what it wrote, through the service and the internal API.
  EXPECT_EQ(document, client.Get("/sample/property/5467").body);
  const Json::Value internal = CallSamplePluginRest(client, "GET", "/properties/5467", false);
  EXPECT_EQ(0, internal["Code"].asInt());
  EXPECT_EQ(document, internal["Body"].asString());
  EXPECT_EQ(7, CallSamplePluginRest(client, "GET", "/properties/5468", false)["Code"].asInt());

  // Over HTTP the route does not exist, whatever the method or the number.
  for (const char* method : {"GET", "HEAD", "PUT", "DELETE"})
  {
    for (const char* uri : {"/properties/5467", "/properties/5468", "/properties/abc"})
    {
      const HttpTestAnswer answer = client.Request(method, uri, "", {});
      EXPECT_EQ(404, answer.status) << method << " " << uri;
      EXPECT_EQ(std::string::npos, answer.body.find("AutomatedRouting")) << method << " " << uri;
    }
  }
}

TEST(HostSecurity, DeclarationsShowTheirHeaderNamesButNotTheirValuesOverHttp)
{
  Json::Value configuration = WithSamplePlugin();
  configuration["DicomWeb"]["Enable"] = true;
  HostProcess host(configuration);
  HttpTestClient client(host.GetBaseUrl());
  const std::string declaration =
      "{\"Url\": \"https://cloud.example/\", \"HttpHeaders\": {\"Authorization\": \"Basic U2VjcmV0LTkx\", "
      "\"X-Api-Key\": \"Key-Secret-52\"}}";
  struct
  {
    const char* uri;
    bool throughPlugins;  // the DICOMweb module is reached through the plug-in routes' dispatch
  } declarations[] = {{"/peers/cloud", false}, {"/dicom-web/servers/cloud", true}};
  for (const auto& item : declarations)
  {
    ASSERT_EQ(200, client.Put(item.uri, declaration).status) << item.uri;
    const HttpTestAnswer answer = client.Get(item.uri);
    ASSERT_EQ(200, answer.status) << item.uri;
    const Json::Value seen = answer.ToJson();
    EXPECT_EQ("https://cloud.example/", seen["Url"].asString()) << item.uri;
    EXPECT_EQ((std::vector<std::string>{"Authorization", "X-Api-Key"}), seen["HttpHeaders"].getMemberNames())
        << item.uri;
    EXPECT_EQ("********", seen["HttpHeaders"]["Authorization"].asString()) << item.uri;
    EXPECT_EQ("********", seen["HttpHeaders"]["X-Api-Key"].asString()) << item.uri;
    EXPECT_EQ(std::string::npos, answer.body.find("U2VjcmV0LTkx")) << answer.body;
    EXPECT_EQ(std::string::npos, answer.body.find("Key-Secret-52")) << answer.body;

    // Plug-ins, which declared them, still read the values.
    const Json::Value internal = CallSamplePluginRest(client, "GET", item.uri, item.throughPlugins);
    ASSERT_EQ(0, internal["Code"].asInt()) << item.uri;
    Json::Value stored;
    ASSERT_TRUE(Json::Reader().parse(internal["Body"].asString(), stored)) << internal["Body"].asString();
    EXPECT_EQ("Basic U2VjcmV0LTkx", stored["HttpHeaders"]["Authorization"].asString()) << item.uri;
    EXPECT_EQ("Key-Secret-52", stored["HttpHeaders"]["X-Api-Key"].asString()) << item.uri;
  }
}

TEST(HostSecurity, AViewerMayOnlyRead)
{
  Json::Value configuration = WithSamplePlugin();
  configuration["AuthenticationEnabled"] = true;
  configuration["RegisteredUsers"]["admin"] = "Admin-Pw";
  configuration["RegisteredUsers"]["viewer"]["Password"] = "Viewer-Pw";
  configuration["RegisteredUsers"]["viewer"]["Role"] = "viewer";
  configuration["RegisteredUsers"]["second"]["Password"] = "Second-Pw";
  configuration["RegisteredUsers"]["second"]["Role"] = "administrator";
  HostProcess host(configuration);
  HttpTestClient admin(host.GetBaseUrl());
  admin.SetCredentials("admin", "Admin-Pw");
  const HttpTestAnswer stored = admin.Post("/instances", MakeDicomInstance({}));
  ASSERT_EQ(200, stored.status) << stored.body;
  const std::string id = stored.ToJson()["ID"].asString();
  ASSERT_EQ(200, admin.Put("/peers/cloud", "{\"Url\": \"https://cloud.example/\"}").status);

  HttpTestClient viewer(host.GetBaseUrl());
  viewer.SetCredentials("viewer", "Viewer-Pw");
  const std::vector<std::string> readable = {
      "/system",      "/instances", "/instances/" + id,      "/instances/" + id + "/file", "/changes",
      "/peers/cloud", "/plugins",   "/sample/property/5467", "/explorer/index.html"};
  for (const std::string& uri : readable)
  {
    EXPECT_EQ(200, viewer.Get(uri).status) << uri;
    EXPECT_EQ(200, viewer.Request("HEAD", uri, "", {}).status) << uri;
  }

  const struct
  {
    const char* method;
    std::string uri;
    std::string body;
  } changes[] = {
      {"POST", "/instances", MakeDicomInstance({})},
      {"DELETE", "/instances/" + id, ""},
      {"PUT", "/instances/" + id + "/metadata/4455", "forged"},
      {"PUT", "/peers/cloud", "{\"Url\": \"https://evil.example/\"}"},
      {"DELETE", "/peers/cloud", ""},
      {"PUT", "/sample/property/5467", "forged"},  // a plug-in's route
      {"POST", "/sample/rest", "{\"Method\": \"DELETE\", \"Uri\": \"/instances/" + id + "\"}"},
  };
  for (const auto& change : changes)
  {
    const HttpTestAnswer answer = viewer.Request(change.method, change.uri, change.body, {});
    EXPECT_EQ(403, answer.status) << change.method << " " << change.uri;
    EXPECT_EQ(403, answer.ToJson()["HttpStatus"].asInt()) << answer.body;
  }
  // Nothing changed.
  EXPECT_EQ(1u, admin.Get("/instances").ToJson().size());
  EXPECT_EQ(404, admin.Get("/instances/" + id + "/metadata/4455").status);
  EXPECT_EQ("https://cloud.example/", admin.Get("/peers/cloud").ToJson()["Url"].asString());
  EXPECT_EQ("(default)", admin.Get("/sample/property/5467").body);

  // Administrators, named with a role or by a plain password, change things.
  HttpTestClient second(host.GetBaseUrl());
  second.SetCredentials("second", "Second-Pw");
  EXPECT_EQ(200, second.Put("/instances/" + id + "/metadata/4455", "set").status);
  EXPECT_EQ(200, admin.Delete("/instances/" + id).status);
  // A wrong password is no viewer either.
  viewer.SetCredentials("viewer", "Admin-Pw");
  EXPECT_EQ(401, viewer.Get("/system").status);
}

TEST(HostSecurity, UrlCredentialsAreHiddenInLogLines)
{
  struct
  {
    const char* url;
    const char* logged;
  } cases[] = {
      {"https://alice:secret@cloud.example/path", "https://***@cloud.example/path"},
      {"http://token@127.0.0.1:8042", "http://***@127.0.0.1:8042"},
      {"https://a:b@c@cloud.example?x=y@z", "https://***@cloud.example?x=y@z"},
      {"https://cloud.example/users/me@example.org", "https://cloud.example/users/me@example.org"},
      {"https://cloud.example", "https://cloud.example"},
      {"not a url @ all", "not a url @ all"},
  };
  for (const auto& item : cases)
  {
    EXPECT_EQ(item.logged, VelkarnHost::HideUrlCredentials(item.url)) << item.url;
  }

  HostProcess host(WithSamplePlugin());
  HttpTestClient client(host.GetBaseUrl());
  const std::string url =
      "http://alice:Url-Secret-41@127.0.0.1:" + std::to_string(FindFreePort()) + "/system";
  EXPECT_NE(0, CallOut(client, url, Json::objectValue, "", "")["Code"].asInt());
  EXPECT_TRUE(host.WaitForLog("HTTP POST http://***@127.0.0.1:"));
  EXPECT_FALSE(host.LogContains("Url-Secret-41"));
}

TEST(HostSecurity, OutgoingRequestsDoNotFollowRedirectsElsewhere)
{
  RecordingServer elsewhere([](const httplib::Request&, httplib::Response& response)
                            { response.status = 200; });
  struct
  {
    int status;
    std::string location;
  } redirects[] = {
      {307, elsewhere.GetUrl() + "/collect"},
      {308, elsewhere.GetUrl() + "/collect"},
      {302, elsewhere.GetUrl() + "/collect"},
      {307, "/same-origin"},
  };
  HostProcess host(WithSamplePlugin());
  HttpTestClient client(host.GetBaseUrl());
  for (const auto& redirect : redirects)
  {
    RecordingServer redirecting(
        [&redirect](const httplib::Request&, httplib::Response& response)
        {
          response.status = redirect.status;
          response.set_header("Location", redirect.location);
        });
    Json::Value headers(Json::objectValue);
    headers["Authorization"] = "Bearer Redirect-Secret-17";
    const Json::Value result =
        CallOut(client, redirecting.GetUrl() + "/upload", headers, "alice", "Pw-Redirect-23");
    EXPECT_NE(0, result["Code"].asInt()) << redirect.status << ": a redirect is a failure";
    EXPECT_EQ(redirect.status, result["Status"].asInt());
    EXPECT_EQ(1, redirecting.GetRequests());
  }
  EXPECT_EQ(0, elsewhere.GetRequests());
  EXPECT_FALSE(host.LogContains("Redirect-Secret-17"));
  EXPECT_FALSE(host.LogContains("Pw-Redirect-23"));
}
