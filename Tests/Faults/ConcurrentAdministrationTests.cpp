// Eight administrators at once, for a bounded time, while instances are
// stored and synchronised: every request is answered in time and as
// expected, the host survives, and the stored configuration (global property
// 5467, read from the host's index while it runs) is always a whole document
// describing a destination that one of the administrators sent. Also meant to
// run under ThreadSanitizer; the duration and the per-request deadline can be
// raised there:
//   ZENBAR_LOAD_SECONDS (default 15), ZENBAR_LOAD_DEADLINE_SECONDS (default 30).

#include "Tests/Faults/FaultTestBed.h"
#include "Tests/Harness/HostIndexFile.h"
#include "Tests/Integration/HostRestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace ZenbarFaults;
using namespace ZenbarIntegration;

namespace
{
const int CLIENTS = 8;
const int32_t CONFIGURATION_PROPERTY = 5467;
const std::vector<std::string> SITES = {"site-a", "site-b", "site-c"};

int ReadEnvironment(const char* name, int defaultValue)
{
  const char* value = std::getenv(name);
  const int parsed = value != nullptr ? std::atoi(value) : 0;
  return parsed > 0 ? parsed : defaultValue;
}

bool ParseJson(const std::string& text, Json::Value& value)
{
  Json::CharReaderBuilder builder;
  builder["strictRoot"] = true;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
}

// What the administrators have sent, to recognise the states that existed.
struct SentDestinations
{
  std::set<std::string> urls;                                       // as typed in the dashboard
  std::set<std::pair<std::string, std::string>> urlsWithPasswords;  // stored "Url" and "Authorization"
};

// Why "document" (global property 5467) is not a state that existed; empty when it is.
std::string CheckStoredConfiguration(const std::string& document, const SentDestinations& sent)
{
  Json::Value root;
  if (!ParseJson(document, root) || !root.isObject())
  {
    return "not a JSON object";
  }
  if (!root["SynchronizationUuid"].isString() || root["SynchronizationUuid"].asString().size() != 36 ||
      !root["AutomatedRouting"].isBool() || !root["AutomatedDeletion"].isBool())
  {
    return "incomplete";
  }
  if (!root.isMember("ActiveServer"))
  {
    return "";
  }
  const Json::Value& server = root["ActiveServer"];
  for (const char* member :
       {"ModalityName", "Url", "Compress", "HttpHeaders", "PublicParameters", "ServerType", "ProtocolType"})
  {
    if (!server.isObject() || !server.isMember(member))
    {
      return std::string("an active server without \"") + member + "\"";
    }
  }
  const std::pair<std::string, std::string> destination(server["Url"].asString(),
                                                        server["HttpHeaders"]["Authorization"].asString());
  if (sent.urlsWithPasswords.count(destination) == 0)
  {
    return "an active server that nobody sent: " + destination.first;
  }
  if (sent.urls.count(server["PublicParameters"]["URL"].asString()) == 0)
  {
    return "public parameters that nobody sent";
  }
  return "";
}

struct Figures
{
  std::mutex mutex;                          // guards everything below
  std::map<std::string, uint64_t> requests;  // per route
  std::vector<std::string> failures;
  double slowestSeconds = 0;
  uint64_t configurationReads = 0;
  uint64_t instancesStored = 0;

  void Record(const std::string& route, double seconds, const std::string& failure)
  {
    std::lock_guard<std::mutex> lock(mutex);
    requests[route]++;
    slowestSeconds = std::max(slowestSeconds, seconds);
    if (!failure.empty() && failures.size() < 20)
    {
      failures.push_back(route + ": " + failure);
    }
  }
};
}  // namespace

TEST(ConcurrentAdministration, EightClientsWhileInstancesAreSynchronised)
{
  const int seconds = ReadEnvironment("ZENBAR_LOAD_SECONDS", 15);
  const int deadlineSeconds = ReadEnvironment("ZENBAR_LOAD_DEADLINE_SECONDS", 30);

  FaultTestBedSettings settings;
  settings.kind = DestinationKind_ManagedServer;
  settings.sites = std::set<std::string>(SITES.begin(), SITES.end());
  FaultTestBed bed(settings);
  const std::string baseUrl = bed.GetLocal().GetBaseUrl();
  const std::string api = baseUrl + "/plugins/zenbar-cloud/api/";

  // One password per site, so that a stored URL with another site's
  // password is a state that never existed.
  std::vector<Json::Value> destinations;
  SentDestinations sent;
  for (size_t i = 0; i < SITES.size(); i++)
  {
    destinations.push_back(bed.MakeDestinationRequest(SITES[i], "password-" + SITES[i]));
    sent.urls.insert(destinations.back()["Url"].asString());
  }
  // What the plug-in stores for each: the URL without its trailing slash and
  // the Basic credentials. HTTP clients never see the stored configuration:
  // it is read from the host's index, which the host keeps writing.
  const TestHarness::HostIndexFile index(bed.GetLocal().GetStorageDirectory());
  for (const Json::Value& destination : destinations)
  {
    TestHarness::HttpTestClient client(api);
    client.SetTimeout(deadlineSeconds);
    ASSERT_EQ(200, client.Post(api + "connect", destination.toStyledString()).status);
    std::string stored;
    ASSERT_TRUE(index.ReadGlobalProperty(CONFIGURATION_PROPERTY, stored));
    Json::Value root;
    ASSERT_TRUE(ParseJson(stored, root)) << stored;
    sent.urlsWithPasswords.emplace(root["ActiveServer"]["Url"].asString(),
                                   root["ActiveServer"]["HttpHeaders"]["Authorization"].asString());
  }
  ASSERT_EQ(SITES.size(), sent.urlsWithPasswords.size());

  Figures figures;
  std::atomic<bool> running{true};
  std::vector<std::thread> threads;

  for (int c = 0; c < CLIENTS; c++)
  {
    threads.emplace_back(
        [&, c]
        {
          std::mt19937 random(static_cast<unsigned>(c) * 7919u + 17u);
          TestHarness::HttpTestClient client;
          client.SetTimeout(deadlineSeconds);
          const std::vector<std::string> routes = {"status", "options",      "connect",
                                                   "status", "disconnect",   "test-connection",
                                                   "replay", "clear-pending"};
          for (size_t i = static_cast<size_t>(c); running; i++)
          {
            const std::string route = routes[i % routes.size()];
            const auto start = std::chrono::steady_clock::now();
            TestHarness::HttpTestAnswer answer;
            std::string failure;
            if (route == "status")
            {
              answer = client.Get(api + route);
            }
            else if (route == "options")
            {
              Json::Value options(Json::objectValue);
              options["AutomatedRouting"] = (random() % 4) != 0;
              options["AutomatedDeletion"] = false;
              answer = client.Post(api + route, options.toStyledString());
            }
            else if (route == "connect" || route == "test-connection")
            {
              answer =
                  client.Post(api + route, destinations[random() % destinations.size()].toStyledString());
            }
            else
            {
              answer = client.Post(api + route, "");
            }
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

            if (answer.status != 200)
            {
              failure = "HTTP " + std::to_string(answer.status) + " " + answer.error + " " + answer.body;
            }
            else if (route == "status" || route == "test-connection")
            {
              Json::Value body;
              if (!ParseJson(answer.body, body) || !body.isObject())
              {
                failure = "not a JSON object: " + answer.body;
              }
              else if (route == "test-connection" && !body["success"].isBool())
              {
                failure = "no boolean \"success\": " + answer.body;
              }
              else if (route == "status" && body.isMember("ActiveServer") &&
                       sent.urls.count(body["ActiveServer"]["URL"].asString()) == 0)
              {
                failure = "an active server that nobody sent: " + answer.body;
              }
            }
            else if (answer.body != "ok" &&
                     !(route == "replay" && answer.body == "No destination is connected"))
            {
              failure = "answered " + answer.body;
            }
            figures.Record(route, elapsed, failure);
          }
        });
  }

  threads.emplace_back(
      [&]
      {
        while (running)
        {
          std::string stored;
          std::string problem;
          try
          {
            problem = index.ReadGlobalProperty(CONFIGURATION_PROPERTY, stored)
                          ? CheckStoredConfiguration(stored, sent)
                          : "missing";
          }
          catch (const std::runtime_error& e)
          {
            problem = e.what();
          }
          {
            std::lock_guard<std::mutex> lock(figures.mutex);
            figures.configurationReads++;
            if (!problem.empty() && figures.failures.size() < 20)
            {
              figures.failures.push_back("stored configuration: " + problem + "\n" + stored);
            }
          }
          // A pause that is the pace of the reads: without it this reader
          // would take a core from the host under load (a read costs well
          // under a millisecond); it still reads thousands of states.
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      });

  threads.emplace_back(
      [&]
      {
        TestHarness::HttpTestClient client(baseUrl);
        client.SetTimeout(deadlineSeconds);
        while (running)
        {
          // A steady stream of instances of 100 KB: a batch then holds a few
          // dozen, which the peer protocol sends one request at a time, and
          // clear-pending waits for the batch in flight.
          std::this_thread::sleep_for(std::chrono::milliseconds(150));
          const TestHarness::HttpTestAnswer answer =
              client.Post("/instances", MakeTestInstance(100000), {{"Content-Type", "application/dicom"}});
          std::lock_guard<std::mutex> lock(figures.mutex);
          figures.instancesStored++;
          if (answer.status != 200 && figures.failures.size() < 20)
          {
            figures.failures.push_back("POST /instances: HTTP " + std::to_string(answer.status));
          }
        }
      });

  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  running = false;
  for (std::thread& thread : threads)
  {
    thread.join();
  }

  ASSERT_TRUE(bed.GetLocal().IsRunning());
  EXPECT_EQ(200, bed.GetLocalClient().Get("/system").status);
  EXPECT_TRUE(figures.failures.empty())
      << figures.failures.size()
      << " failures, first: " << (figures.failures.empty() ? "" : figures.failures.front());
  EXPECT_LT(figures.slowestSeconds, deadlineSeconds);

  const Json::Value status = bed.GetApi().GetStatus();
  uint64_t total = 0;
  std::cout << "Load: " << seconds << " s, " << CLIENTS << " clients;";
  for (const auto& route : figures.requests)
  {
    std::cout << " " << route.first << " " << route.second << ",";
    total += route.second;
  }
  std::cout << " total " << total << " requests, slowest " << figures.slowestSeconds << " s; "
            << figures.configurationReads << " reads of the stored configuration; " << figures.instancesStored
            << " instances stored, " << status["InstancesSuccess"].asUInt64() << " sent, "
            << status["InstancesError"].asUInt64() << " failed" << std::endl;

  // Still working afterwards: once the queue is cleared, a new instance
  // reaches the destination.
  const ZenbarApiClient& client = bed.GetApi();
  client.ClearPending();
  client.Connect(destinations[0]);
  Json::Value options(Json::objectValue);
  options["AutomatedRouting"] = true;
  client.SetOptions(options);
  const std::string id = bed.StoreNew();
  EXPECT_TRUE(WaitUntil(
      [&]
      {
        std::string tag;
        return LookupSynchronizationTag(tag, bed.GetLocalClient(), id);
      },
      30000));
  EXPECT_EQ(bed.GetStoredFiles().at(id), GetInstanceFile(bed.GetSinkClient(), id));
}
