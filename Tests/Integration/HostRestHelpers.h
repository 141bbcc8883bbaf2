#pragma once

#include "Tests/Harness/HostProcess.h"
#include "Tests/Harness/HttpTestClient.h"

#include <json/json.h>

#include <functional>
#include <set>
#include <string>

// Small helpers over the host's public REST API, shared by the end-to-end
// tests. They throw std::runtime_error, naming the request and the answer,
// when the host answers something unexpected, so a failing step reads well in
// the test's output.
namespace ZenbarIntegration
{
// A new DICOM instance with its own UIDs and "pixelDataSize" bytes of pixels.
std::string MakeTestInstance(size_t pixelDataSize = 16);

// POST /instances; returns the instance identifier.
std::string StoreInstance(const TestHarness::HttpTestClient& client, const std::string& dicom);

// GET /instances, as a set.
std::set<std::string> ListInstances(const TestHarness::HttpTestClient& client);

// GET /instances/{id}/file.
std::string GetInstanceFile(const TestHarness::HttpTestClient& client, const std::string& id);

// GET /instances/{id}/metadata/4455, the synchronisation tag. False when the
// instance has no tag (404).
bool LookupSynchronizationTag(std::string& tag, const TestHarness::HttpTestClient& client,
                              const std::string& id);

// GET on "uri" answered with a JSON body; throws when the status is not 200.
Json::Value GetJson(const TestHarness::HttpTestClient& client, const std::string& uri);

// The declaration "name" of "category" in "host" ("peers" at /peers/{name},
// "dicomweb-servers" at {root}/servers/{name}): GET "uri" through "client",
// whose header values must all be masked, with the stored values of those
// headers, read from the host's index (HTTP clients never see them). Throws
// when it is missing, a value is not masked or the headers differ.
Json::Value GetDeclaration(const TestHarness::HttpTestClient& client, const TestHarness::HostProcess& host,
                           const std::string& uri, const std::string& category, const std::string& name);

// GetDeclaration() of the peer "name".
Json::Value GetDeclaredPeer(const TestHarness::HttpTestClient& client, const TestHarness::HostProcess& host,
                            const std::string& name);

// How many times "text" occurs in "log".
size_t CountOccurrences(const std::string& log, const std::string& text);

// Polls "condition" every 20 ms until it holds; false after the timeout.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMilliseconds);

// Checks "condition" every 20 ms during the whole duration; false as soon as
// it fails. Used to show that something does not happen.
bool HoldsDuring(const std::function<bool()>& condition, int durationMilliseconds);
}  // namespace ZenbarIntegration
