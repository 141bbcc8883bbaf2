// The metrics of "/plugins/zenbar-cloud/metrics" after a real synchronisation
// between two hosts, read by the reference parser of the exposition format
// (the Python client's, through Tests/Integration/ParseMetrics.py), and
// compared with "/api/status" and the log.

#include "Tests/Harness/TemporaryDirectory.h"
#include "Tests/Integration/CloudTestBed.h"
#include "Tests/Integration/HostRestHelpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <limits>
#include <regex>
#include <stdexcept>
#include <string>

using namespace ZenbarIntegration;

namespace
{
// The families that the parser found in "exposition".
Json::Value ParseExposition(const std::string& exposition)
{
  // The exposition goes through a file in a temporary directory, and the parser's standard output
  // is read whole through popen.
  TestHarness::TemporaryDirectory folder;
  const std::string file = folder.Child("metrics.txt");
  TestHarness::WriteFileContent(file, exposition);

  const std::string command = std::string(SYSTEM_PYTHON3) + " " + METRICS_PARSER + " " + file;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
  {
    throw std::runtime_error("cannot run " + command);
  }
  std::string output;
  char buffer[4096];
  size_t read;
  while ((read = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
  {
    output.append(buffer, read);
  }
  // pclose gives the command's exit status. Any non-zero status, whether the parser refused the
  // input or could not run, is reported as a refusal.
  const int status = pclose(pipe);
  if (status != 0)
  {
    throw std::runtime_error("the exposition parser refused the metrics:\n" + exposition);
  }

  // The expected output is one JSON object whose members are family names, each with "type",
  // "help" and "samples".
  Json::Value families;
  if (!Json::Reader().parse(output, families) || !families.isObject())
  {
    throw std::runtime_error("unexpected output of the parser: " + output);
  }
  return families;
}

// The value of the one sample of a family without labels.
double ValueOf(const Json::Value& families, const std::string& family)
{
  const Json::Value& samples = families[family]["samples"];
  // A missing family reads as null, whose size is 0, so it throws just like a family with several
  // samples.
  if (samples.size() != 1)
  {
    throw std::runtime_error("not one sample in " + family);
  }
  return samples[0]["value"].asDouble();
}

std::time_t ParseUtcTime(const std::string& text)
{
  std::tm time{};
  // strptime fills the broken-down time and timegm reads it as UTC, whatever the process's time
  // zone.
  if (strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &time) == nullptr)
  {
    throw std::runtime_error("not an ISO 8601 UTC time: " + text);
  }
  return timegm(&time);
}

// Durations of the successful batches in the log, in milliseconds.
std::vector<long> ReadBatchDurations(const std::string& log)
{
  // Captures the millisecond figure of each success line, minus sign allowed. It is static, so it
  // is compiled only once.
  static const std::regex line(
      "Sucessfully synchronized [0-9]+ DICOM instance\\(s\\) \\([0-9]+ bytes\\), in "
      "(-?[0-9]+)ms");
  std::vector<long> durations;
  for (std::sregex_iterator it(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
  {
    durations.push_back(std::stol((*it)[1].str()));
  }
  return durations;
}
}  // namespace

TEST(Metrics, ParseAsAnExpositionAndAgreeWithTheStatusAfterASynchronisation)
{
  CloudTestBed bed;
  const ZenbarApiClient& api = bed.GetApi();
  api.Connect(bed.MakeManagedServerRequest());

  const TestHarness::HttpTestClient local = bed.GetLocalClient();
  uint64_t bytes = 0;
  for (size_t i = 0; i < 3; i++)
  {
    const std::string dicom = MakeTestInstance(30000 * (i + 1));
    bytes += dicom.size();
    StoreInstance(local, dicom);
  }
  api.WaitForCounter("InstancesSuccess", 3);
  // Waiting for "idle" after the counter lets the metrics and the status read next describe the
  // same settled state.
  const Json::Value status =
      api.WaitForStatus([](const Json::Value& s) { return s["State"].asString() == "idle"; }, "idle");

  const TestHarness::HttpTestAnswer answer = local.Get("/plugins/zenbar-cloud/metrics");
  ASSERT_EQ(200, answer.status);
  EXPECT_EQ("text/plain; version=0.0.4; charset=utf-8", answer.headers.at("content-type"));
  const Json::Value families = ParseExposition(answer.body);

  // Each family with its type and help. The parser names a counter's family
  // without its "_total".
  const struct
  {
    const char* family;
    const char* type;
  } expected[] = {
      {"zenbar_cloud_instances_success", "counter"},
      {"zenbar_cloud_instances_error", "counter"},
      {"zenbar_cloud_transferred_bytes", "counter"},
      {"zenbar_cloud_instances_deidentified", "counter"},
      {"zenbar_cloud_instances_deidentification_refused", "counter"},
      {"zenbar_cloud_instances_pending", "gauge"},
      {"zenbar_cloud_instances_in_flight", "gauge"},
      {"zenbar_cloud_destination_up", "gauge"},
      {"zenbar_cloud_retrying", "gauge"},
      {"zenbar_cloud_instances_refused", "gauge"},
      {"zenbar_cloud_instances_retrying", "gauge"},
      {"zenbar_cloud_last_success_timestamp_seconds", "gauge"},
      {"zenbar_cloud_batch_duration_seconds", "histogram"},
  };
  for (const auto& e : expected)
  {
    SCOPED_TRACE(e.family);
    ASSERT_TRUE(families.isMember(e.family)) << answer.body;
    EXPECT_EQ(e.type, families[e.family]["type"].asString());
    EXPECT_FALSE(families[e.family]["help"].asString().empty());
  }
  // Every expected family is present and the counts are equal, so no other family is exposed.
  EXPECT_EQ(std::size(expected), families.size()) << answer.body;

  // The same figures as the status.
  EXPECT_EQ(status["InstancesSuccess"].asDouble(), ValueOf(families, "zenbar_cloud_instances_success"));
  EXPECT_EQ(status["InstancesError"].asDouble(), ValueOf(families, "zenbar_cloud_instances_error"));
  // The three files have 30000, 60000 and 90000 pixel bytes plus each one's overhead, summed in
  // "bytes" as they were generated.
  EXPECT_EQ(static_cast<double>(bytes), ValueOf(families, "zenbar_cloud_transferred_bytes"));
  char megabytes[32];
  std::snprintf(megabytes, sizeof(megabytes), "%0.1f", static_cast<double>(bytes) / 1048576.0);
  // The status reports the same sum in MiB, rounded to one decimal in the same format.
  EXPECT_EQ(megabytes, status["TransferedSizeMB"].asString());
  EXPECT_EQ(status["InstancesPending"].asDouble(), ValueOf(families, "zenbar_cloud_instances_pending"));
  EXPECT_EQ(status["InFlight"].asDouble(), ValueOf(families, "zenbar_cloud_instances_in_flight"));
  // After a success the destination reads as up and no retry is under way.
  EXPECT_EQ(1.0, ValueOf(families, "zenbar_cloud_destination_up"));
  EXPECT_EQ(0.0, ValueOf(families, "zenbar_cloud_retrying"));
  EXPECT_EQ(status["InstancesRefused"].asDouble(), ValueOf(families, "zenbar_cloud_instances_refused"));
  EXPECT_EQ(status["InstancesRetrying"].asDouble(), ValueOf(families, "zenbar_cloud_instances_retrying"));
  EXPECT_EQ(status["InstancesDeidentified"].asDouble(),
            ValueOf(families, "zenbar_cloud_instances_deidentified"));
  EXPECT_EQ(status["InstancesDeidentificationRefused"].asDouble(),
            ValueOf(families, "zenbar_cloud_instances_deidentification_refused"));
  // The timestamp gauge must equal the status's LastSuccess in whole seconds since the epoch.
  EXPECT_EQ(static_cast<double>(ParseUtcTime(status["LastSuccess"].asString())),
            ValueOf(families, "zenbar_cloud_last_success_timestamp_seconds"));

  // One histogram observation per successful batch, each of the duration
  // that its log line gives.
  const std::vector<long> durations = ReadBatchDurations(bed.GetLocal().GetLog());
  ASSERT_FALSE(durations.empty());
  double logged = 0;
  for (const long milliseconds : durations)
  {
    logged += milliseconds / 1000.0;
  }

  // -1 marks a sample not seen, so a missing count or +Inf bucket fails the comparisons below.
  double count = -1;
  double sum = -1;
  double previous = 0;
  double infinity = -1;
  for (const Json::Value& sample : families["zenbar_cloud_batch_duration_seconds"]["samples"])
  {
    const std::string name = sample["name"].asString();
    const double value = sample["value"].asDouble();
    if (name == "zenbar_cloud_batch_duration_seconds_bucket")
    {
      // Each bucket counts every observation up to its bound, so in the parser's order the values
      // must never decrease.
      EXPECT_GE(value, previous) << "buckets are cumulative: " << sample["labels"]["le"].asString();
      previous = value;
      if (sample["labels"]["le"].asString() == "+Inf")
      {
        infinity = value;
      }
    }
    else if (name == "zenbar_cloud_batch_duration_seconds_count")
    {
      count = value;
    }
    else if (name == "zenbar_cloud_batch_duration_seconds_sum")
    {
      sum = value;
    }
  }
  EXPECT_EQ(static_cast<double>(durations.size()), count);
  // The +Inf bucket holds every observation, so it equals the count.
  EXPECT_EQ(count, infinity);
  // The log truncates each duration to the millisecond.
  EXPECT_GE(sum, logged);
  // Each real duration lies in [ms, ms + 1 ms), so with n batches the sum exceeds the logged total
  // by less than n milliseconds; for two batches that is under 0.002 s.
  EXPECT_LT(sum, logged + 0.001 * durations.size());
}
