// Plug-ins in velkarn-host, through the sample plug-in: loading, routes,
// answers, internal REST calls, change notifications and services.

#include "Tests/Harness/DicomGenerator.h"
#include "Tests/Harness/HostProcess.h"
#include "Tests/Harness/HttpTestClient.h"
#include "Tests/Host/SamplePluginRest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

using namespace TestHarness;

namespace
{
Json::Value WithSamplePlugin(Json::Value configuration = Json::Value(Json::objectValue))
{
  configuration["Plugins"].append(GetSamplePluginPath());
  return configuration;
}
}  // namespace

TEST(HostPlugins, RoutesGetGroupsDecodedArgumentsAndLowerCaseHeaders)
{
  HostProcess host(WithSamplePlugin());
  HttpTestClient client(host.GetBaseUrl());

  const HttpTestAnswer answer =
      client.Get("/sample/echo/one/two%20three?first=a%26b&second=c+d", {{"X-Custom-Header", "Value"}});
  ASSERT_EQ(200, answer.status) << answer.body;
  const Json::Value echo = answer.ToJson();
  EXPECT_EQ(1, echo["Method"].asInt());
  ASSERT_EQ(2u, echo["Groups"].size());
  EXPECT_EQ("one", echo["Groups"][0].asString());
  EXPECT_EQ("two three", echo["Groups"][1].asString());
  EXPECT_EQ("a&b", echo["Get"]["first"].asString());
  EXPECT_EQ("c d", echo["Get"]["second"].asString());
  EXPECT_EQ("Value", echo["Headers"]["x-custom-header"].asString());
  EXPECT_FALSE(echo["Headers"].isMember("X-Custom-Header"));
}

TEST(HostPlugins, FirstRegisteredRouteWinsAndTheExpressionMustMatchTheWholeUri)
{
  HostProcess host(WithSamplePlugin());
  HttpTestClient client(host.GetBaseUrl());

  EXPECT_EQ("broad", client.Get("/sample/order/special").body);
  EXPECT_EQ("broad", client.Get("/sample/order/other").body);
  EXPECT_EQ(404, client.Get("/prefix/sample/order/x").status);
  EXPECT_EQ(404, client.Get("/sample/no-answer/suffix").status);
}

TEST(HostPlugins, HandlerErrorCodesBecomeHttpStatuses)
{
  HostProcess host(WithSamplePlugin());
  HttpTestClient client(host.GetBaseUrl());

  const std::pair<int, long> cases[] = {{3, 400},  {7, 404},  {8, 400},  {13, 404},   {15, 400},
                                        {17, 404}, {29, 401}, {34, 406}, {3000, 415}, {36, 503},
                                        {-1, 500}, {1, 500},  {9, 500},  {2019, 400}, {1000000, 500}};
  for (const auto& item : cases)
  {
    const HttpTestAnswer answer = client.Get("/sample/error/" + std::to_string(item.first));
    EXPECT_EQ(item.second, answer.status) << "code " << item.first;
    EXPECT_EQ(item.first, answer.ToJson()["ErrorCode"].asInt()) << "code " << item.first;
  }
}

TEST(HostPlugins, HandlersRunConcurrently)
{
  HostProcess host(WithSamplePlugin());
  // Each request waits inside its handler until the other one has arrived.
  std::string first;
  std::thread other([&] { first = HttpTestClient(host.GetBaseUrl()).Get("/sample/rendezvous").body; });
  const std::string second = HttpTestClient(host.GetBaseUrl()).Get("/sample/rendezvous").body;
  other.join();
  EXPECT_EQ("met", first);
  EXPECT_EQ("met", second);
}

TEST(HostPlugins, AHandlerAnswersOnceWhateverItDoes)
{
  HostProcess host(WithSamplePlugin());
  HttpTestClient client(host.GetBaseUrl());

  const HttpTestAnswer twice = client.Get("/sample/answer-twice");
  EXPECT_EQ(200, twice.status);
  EXPECT_EQ("first", twice.body);
  EXPECT_TRUE(host.WaitForLog("answered twice to /sample/answer-twice"));

  const HttpTestAnswer none = client.Get("/sample/no-answer");
  EXPECT_EQ(500, none.status);
  EXPECT_TRUE(host.WaitForLog("sent no answer to GET /sample/no-answer"));

  // The host still serves afterwards.
  EXPECT_EQ(200, client.Get("/system").status);
}

TEST(HostPlugins, InternalCallsReachPluginRoutesOnlyThroughPlugins)
{
  Json::Value configuration(Json::objectValue);
  configuration["DicomWeb"]["Enable"] = true;
  configuration["DicomWeb"]["Root"] = "/dicom-web/";
  HostProcess host(WithSamplePlugin(configuration));
  HttpTestClient client(host.GetBaseUrl());

  struct
  {
    const char* uri;
    bool throughPlugins;
    int code;
  } cases[] = {
      {"/system", false, 0},
      {"/system", true, 0},
      {"/sample/order/x", false, 17},
      {"/sample/order/x", true, 0},
      {"/dicom-web/servers", false, 17},
      {"/dicom-web/servers", true, 0},
      {"/instances/unknown", false, 7},
      {"/no-such-route", true, 17},
  };
  for (const auto& item : cases)
  {
    const Json::Value result = CallSamplePluginRest(client, "GET", item.uri, item.throughPlugins);
    EXPECT_EQ(item.code, result["Code"].asInt()) << item.uri << " through plug-ins: " << item.throughPlugins;
  }
  EXPECT_EQ("broad", CallSamplePluginRest(client, "GET", "/sample/order/x", true)["Body"].asString());

  // Query arguments of an internal URI are honoured.
  DicomInstanceSpec spec;
  for (int i = 0; i < 3; i++)
  {
    ASSERT_EQ(200, client.Post("/instances", MakeDicomInstance(spec)).status);
  }
  Json::Value page;
  Json::Reader().parse(
      CallSamplePluginRest(client, "GET", "/changes?limit=2&since=0", false)["Body"].asString(), page);
  EXPECT_EQ(2u, page["Changes"].size());
  EXPECT_FALSE(page["Done"].asBool());

  // "?last" gives where the log ends, without its changes.
  Json::Value all;
  Json::Reader().parse(CallSamplePluginRest(client, "GET", "/changes?limit=1000", false)["Body"].asString(),
                       all);
  ASSERT_TRUE(all["Done"].asBool());
  ASSERT_GE(all["Changes"].size(), 3u);
  Json::Value end;
  Json::Reader().parse(CallSamplePluginRest(client, "GET", "/changes?last", false)["Body"].asString(), end);
  EXPECT_EQ(all["Changes"][all["Changes"].size() - 1]["Seq"], end["Last"]);
  EXPECT_EQ(all["Last"], end["Last"]);
  EXPECT_EQ(0u, end["Changes"].size());
  EXPECT_TRUE(end["Done"].asBool());
}

TEST(HostPlugins, ChangesArriveInOrderOnAThreadOfTheirOwn)
{
  HostProcess host(WithSamplePlugin());
  HttpTestClient client(host.GetBaseUrl());

  std::vector<std::string> ids;
  std::set<std::string> uploadThreads;
  for (int i = 0; i < 20; i++)
  {
    DicomInstanceSpec spec;
    spec.instanceNumber = i;
    const Json::Value upload = client.Post("/sample/upload", MakeDicomInstance(spec)).ToJson();
    ASSERT_EQ(0, upload["Code"].asInt()) << upload["Answer"].asString();
    Json::Value answer;
    Json::Reader().parse(upload["Answer"].asString(), answer);
    ids.push_back(answer["ID"].asString());
    uploadThreads.insert(upload["Thread"].asString());
  }
  ASSERT_EQ(200, client.Delete("/instances/" + ids[3]).status);

  Json::Value changes;
  for (int attempt = 0; attempt < 500; attempt++)
  {
    changes = client.Get("/sample/changes").ToJson();
    if (changes.size() >= 22)
    {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(22u, changes.size());

  // "Host started" first, then every change in the order of the log.
  EXPECT_EQ(10, changes[0]["ChangeType"].asInt());
  EXPECT_EQ(4, changes[0]["ResourceType"].asInt());
  std::set<std::string> listenerThreads;
  for (size_t i = 0; i < ids.size(); i++)
  {
    EXPECT_EQ(3, changes[Json::ArrayIndex(i + 1)]["ChangeType"].asInt());
    EXPECT_EQ(3, changes[Json::ArrayIndex(i + 1)]["ResourceType"].asInt());
    EXPECT_EQ(ids[i], changes[Json::ArrayIndex(i + 1)]["ID"].asString());
  }
  EXPECT_EQ(1, changes[21]["ChangeType"].asInt());
  EXPECT_EQ(ids[3], changes[21]["ID"].asString());

  for (const Json::Value& change : changes)
  {
    listenerThreads.insert(change["Thread"].asString());
  }
  EXPECT_EQ(1u, listenerThreads.size());
  EXPECT_EQ(0u, uploadThreads.count(*listenerThreads.begin()));

  // "Host stopped" reaches the listener before the plug-in is finalised.
  EXPECT_EQ(0, host.Stop());
  const std::string log = host.GetLog();
  const size_t stopped = log.find("Sample plug-in: host stopped");
  const size_t finalised = log.find("Sample plug-in: finalised");
  ASSERT_NE(std::string::npos, stopped);
  ASSERT_NE(std::string::npos, finalised);
  EXPECT_LT(stopped, finalised);
}

TEST(HostPlugins, ServicesGiveConfigurationVersionAndPluginDescriptions)
{
  Json::Value configuration(Json::objectValue);
  configuration["Custom"]["Section"] = "kept as written";
  configuration["DicomWeb"]["Enable"] = true;
  HostProcess host(WithSamplePlugin(configuration), {{"VELKARN_REPORTED_VERSION", "mainline"}});
  HttpTestClient client(host.GetBaseUrl());

  const Json::Value read = client.Get("/sample/configuration").ToJson();
  EXPECT_EQ("kept as written", read["Custom"]["Section"].asString());
  EXPECT_TRUE(host.LogContains("Sample plug-in: initialising in host version mainline"));

  const Json::Value plugins = client.Get("/plugins").ToJson();
  ASSERT_EQ(2u, plugins.size());
  EXPECT_EQ("sample", plugins[0].asString());
  EXPECT_EQ("dicom-web", plugins[1].asString());

  const Json::Value sample = client.Get("/plugins/sample").ToJson();
  EXPECT_EQ("1.0", sample["Version"].asString());
  EXPECT_EQ("Sample plug-in", sample["Description"].asString());
  EXPECT_EQ("/sample/echo/a/b", sample["RootUri"].asString());
  EXPECT_EQ("/dicom-web/", client.Get("/plugins/dicom-web").ToJson()["RootUri"].asString());
  EXPECT_NE(std::string::npos, client.Get("/explorer/plugins.js").body.find("window.sampleExplorerScript"));
}

// A plug-in that cannot be loaded stops the host (see the command-line
// tests); one that loads but refuses to start stays, inert.
TEST(HostPlugins, APluginThatRefusesToStartIsLoggedAndTheHostGoesOn)
{
  Json::Value configuration(Json::objectValue);
  configuration["Plugins"].append(GetSamplePluginPath());
  configuration["SampleRefuseStart"] = true;
  HostProcess host(configuration);
  HttpTestClient client(host.GetBaseUrl());

  EXPECT_TRUE(host.LogContains("plug-in " + GetSamplePluginPath() + " refused to start (code -1)"));

  // The refusing plug-in stays loaded but inert: its routes are gone.
  EXPECT_EQ(200, client.Get("/system").status);
  EXPECT_EQ(404, client.Get("/sample/echo/a/b").status);
  const Json::Value plugins = client.Get("/plugins").ToJson();
  ASSERT_EQ(1u, plugins.size());
  EXPECT_FALSE(client.Get("/plugins/sample").ToJson()["Active"].asBool());
  EXPECT_EQ(0, host.Stop());
}

TEST(HostPlugins, AFolderOfPluginsLoadsEveryLibraryInIt)
{
  TemporaryDirectory folder;
  WriteFileContent(folder.Child("sample.so"), ReadFileContent(GetSamplePluginPath()));
  WriteFileContent(folder.Child("readme.txt"), "not a plug-in");
  Json::Value configuration(Json::objectValue);
  configuration["Plugins"].append(folder.GetPath());
  HostProcess host(configuration);
  HttpTestClient client(host.GetBaseUrl());
  EXPECT_EQ("broad", client.Get("/sample/order/x").body);
}
