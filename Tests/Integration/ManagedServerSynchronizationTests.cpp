// Synchronisation with the managed server: the local host runs the plug-in,
// the remote host stands for velkarn.zenbar.cloud over HTTPS with Basic
// authentication.

#include "Tests/Integration/CloudTestBed.h"
#include "Tests/Integration/HostRestHelpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace ZenbarIntegration;

namespace
{
const char* const SCAN_COMPLETED =
    "The entire history of changes has been scanned by the synchronization threads";

std::string FormatMebibytes(uint64_t bytes)
{
  char text[32];
  std::snprintf(text, sizeof(text), "%0.1f", static_cast<double>(bytes) / 1048576.0);
  return text;
}

// Stores one new instance per pixel size in the local host; returns the
// files by instance identifier.
std::map<std::string, std::string> StoreInstances(const TestHarness::HttpTestClient& client,
                                                  const std::vector<size_t>& pixelSizes)
{
  std::map<std::string, std::string> files;
  for (size_t size : pixelSizes)
  {
    const std::string dicom = MakeTestInstance(size);
    files[StoreInstance(client, dicom)] = dicom;
  }
  return files;
}

std::set<std::string> KeysOf(const std::map<std::string, std::string>& files)
{
  std::set<std::string> keys;
  for (const auto& file : files)
  {
    keys.insert(file.first);
  }
  return keys;
}

// The synchronisation tag of every instance, which must exist and be the same.
std::string GetCommonTag(const TestHarness::HttpTestClient& client, const std::set<std::string>& ids)
{
  std::set<std::string> tags;
  for (const std::string& id : ids)
  {
    std::string tag;
    EXPECT_TRUE(LookupSynchronizationTag(tag, client, id)) << "no synchronisation tag on " << id;
    tags.insert(tag);
  }
  EXPECT_EQ(1u, tags.size());
  return tags.empty() ? "" : *tags.begin();
}

// Waits until a replay started now has queued the whole history and the
// queue is empty again ("scansBefore": completed scans before the replay).
void WaitForReplayDrained(CloudTestBed& bed, size_t scansBefore)
{
  ASSERT_TRUE(WaitUntil(
      [&] { return CountOccurrences(bed.GetLocal().GetLog(), SCAN_COMPLETED) > scansBefore; }, 10000));
  bed.GetApi().WaitForStatus([](const Json::Value& s) { return s["InstancesPending"].asUInt64() == 0; },
                             "an empty queue");
}
}  // namespace

TEST(ManagedServerSynchronization, SendsEveryStoredInstanceByteForByteAndTagsIt)
{
  CloudTestBed bed;
  const TestHarness::HttpTestClient local = bed.GetLocalClient();
  const TestHarness::HttpTestClient remote = bed.GetRemoteClient();
  bed.GetApi().Connect(bed.MakeManagedServerRequest());

  // Sizes from a few bytes to more than a mebibyte, so that gzip has both
  // nearly incompressible headers and long runs to work on.
  const std::map<std::string, std::string> files = StoreInstances(local, {16, 2000, 70000, 786432, 786432});
  bed.GetApi().WaitForCounter("InstancesSuccess", files.size());

  const Json::Value status = bed.GetApi().GetStatus();
  EXPECT_EQ(0u, status["InstancesError"].asUInt64());
  EXPECT_EQ(0u, status["InstancesPending"].asUInt64());
  uint64_t totalBytes = 0;
  for (const auto& file : files)
  {
    totalBytes += file.second.size();
  }
  EXPECT_EQ(FormatMebibytes(totalBytes), status["TransferedSizeMB"].asString());

  // The identifiers derive from the UIDs, so both hosts name an instance alike.
  EXPECT_EQ(KeysOf(files), ListInstances(remote));
  for (const auto& file : files)
  {
    EXPECT_EQ(file.second, GetInstanceFile(remote, file.first)) << "remote copy of " << file.first;
    EXPECT_EQ(file.second, GetInstanceFile(local, file.first)) << "local file of " << file.first;
  }
  EXPECT_FALSE(bed.GetLocal().LogContains("Cannot send compressed DICOM"));

  const std::string tag = GetCommonTag(local, KeysOf(files));
  EXPECT_EQ(36u, tag.size()) << tag;

  const Json::Value peer = GetJson(local, "/peers/velkarn-cloud");
  EXPECT_EQ("https://velkarn.zenbar.cloud", peer["Url"].asString());
  EXPECT_EQ(REMOTE_AUTHORIZATION, peer["HttpHeaders"]["Authorization"].asString());
}
