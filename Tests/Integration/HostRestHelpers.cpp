/*
 * Wraps the host's REST calls used by the end-to-end tests. Each helper sends one request through
 * an HttpTestClient and checks the status, and for JSON answers also the shape. Any other answer
 * becomes a std::runtime_error built by UnexpectedAnswer. GetDeclaration joins a REST read with
 * the host's index on disk, so it can compare what clients see with what is stored. WaitUntil and
 * HoldsDuring poll any condition every 20 ms, often one built on CountOccurrences over the host
 * log.
 */
#include "Tests/Integration/HostRestHelpers.h"

#include "Tests/Harness/DicomGenerator.h"
#include "Tests/Harness/HostIndexFile.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace ZenbarIntegration
{
namespace
{
// Builds messages such as "GET /instances/{id}/file answered 404 <error>: <body>", so the request,
// the status, the error text and the body all appear in the test output.
std::runtime_error UnexpectedAnswer(const std::string& request, const TestHarness::HttpTestAnswer& answer)
{
  return std::runtime_error(request + " answered " + std::to_string(answer.status) + " " + answer.error +
                            ": " + answer.body);
}
}  // namespace

std::string MakeTestInstance(size_t pixelDataSize)
{
  // Incremented before use, so the first call gets seed 1 and each later call in the process a
  // seed no earlier call had.
  static unsigned seed = 0;
  TestHarness::DicomInstanceSpec description;
  description.pixelDataSize = pixelDataSize;
  description.seed = ++seed;
  return TestHarness::MakeDicomInstance(description);
}

std::string StoreInstance(const TestHarness::HttpTestClient& client, const std::string& dicom)
{
  const TestHarness::HttpTestAnswer answer =
      client.Post("/instances", dicom, {{"Content-Type", "application/dicom"}});
  if (answer.status != 200)
  {
    throw UnexpectedAnswer("POST /instances", answer);
  }
  const Json::Value result = answer.ToJson();
  // A 200 answer without a string "ID" member is reported with the same message as a failing
  // status.
  if (!result.isObject() || !result["ID"].isString())
  {
    throw UnexpectedAnswer("POST /instances", answer);
  }
  return result["ID"].asString();
}

std::set<std::string> ListInstances(const TestHarness::HttpTestClient& client)
{
  const Json::Value ids = GetJson(client, "/instances");
  if (!ids.isArray())
  {
    throw std::runtime_error("GET /instances is not an array: " + ids.toStyledString());
  }
  std::set<std::string> result;
  for (const Json::Value& id : ids)
  {
    result.insert(id.asString());
  }
  return result;
}

std::string GetInstanceFile(const TestHarness::HttpTestClient& client, const std::string& id)
{
  const std::string uri = "/instances/" + id + "/file";
  const TestHarness::HttpTestAnswer answer = client.Get(uri);
  if (answer.status != 200)
  {
    throw UnexpectedAnswer("GET " + uri, answer);
  }
  return answer.body;
}

bool LookupSynchronizationTag(std::string& tag, const TestHarness::HttpTestClient& client,
                              const std::string& id)
{
  const std::string uri = "/instances/" + id + "/metadata/4455";
  const TestHarness::HttpTestAnswer answer = client.Get(uri);
  // 404 means the instance carries no tag; in that case "tag" keeps whatever it held before the
  // call.
  if (answer.status == 404)
  {
    return false;
  }
  if (answer.status != 200)
  {
    throw UnexpectedAnswer("GET " + uri, answer);
  }
  tag = answer.body;
  return true;
}

Json::Value GetJson(const TestHarness::HttpTestClient& client, const std::string& uri)
{
  const TestHarness::HttpTestAnswer answer = client.Get(uri);
  if (answer.status != 200)
  {
    throw UnexpectedAnswer("GET " + uri, answer);
  }
  return answer.ToJson();
}

Json::Value GetDeclaration(const TestHarness::HttpTestClient& client, const TestHarness::HostProcess& host,
                           const std::string& uri, const std::string& category, const std::string& name)
{
  const Json::Value seen = GetJson(client, uri);
  std::string json;
  Json::Value stored;
  // A missing declaration and one whose text does not parse as JSON both throw, and the message
  // includes the text that was read.
  if (!TestHarness::HostIndexFile(host.GetStorageDirectory()).ReadDeclaration(category, name, json) ||
      !Json::Reader().parse(json, stored))
  {
    throw std::runtime_error(category + " " + name + " is not in the index: " + json);
  }
  const Json::Value& headers = seen["HttpHeaders"];
  // getMemberNames() returns names in sorted order, so this compares the two sets of header names
  // whatever their order in the JSON. A missing "HttpHeaders" counts as no headers.
  if (headers.getMemberNames() != stored["HttpHeaders"].getMemberNames())
  {
    throw std::runtime_error("GET " + uri + " shows other headers than stored: " + seen.toStyledString());
  }
  for (const std::string& header : headers.getMemberNames())
  {
    // Every value seen over REST must be the mask. The real values exist only in "stored", which
    // is what the function returns.
    if (headers[header].asString() != "********")
    {
      throw std::runtime_error("GET " + uri + " shows the value of " + header);
    }
  }
  if (seen["Url"] != stored["Url"])
  {
    throw std::runtime_error("GET " + uri + " shows another URL than stored: " + seen.toStyledString());
  }
  return stored;
}

Json::Value GetDeclaredPeer(const TestHarness::HttpTestClient& client, const TestHarness::HostProcess& host,
                            const std::string& name)
{
  return GetDeclaration(client, host, "/peers/" + name, "peers", name);
}

size_t CountOccurrences(const std::string& log, const std::string& text)
{
  size_t count = 0;
  // Restarting the search at position + 1 counts overlapping matches: "aa" occurs twice in "aaa".
  for (size_t position = log.find(text); position != std::string::npos;
       position = log.find(text, position + 1))
  {
    count++;
  }
  return count;
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMilliseconds)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  for (;;)
  {
    // The condition is evaluated before the deadline is checked. It therefore gets one last try
    // after the timeout has passed, and a zero timeout still checks it once.
    if (condition())
    {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline)
    {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool HoldsDuring(const std::function<bool()>& condition, int durationMilliseconds)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(durationMilliseconds);
  // The do-while evaluates the condition at least once, even for a zero duration. The last check
  // can fall up to 20 ms before the end.
  do
  {
    if (!condition())
    {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return true;
}
}  // namespace ZenbarIntegration
