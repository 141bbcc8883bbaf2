/*
 * Serves the synchronization engine's figures as Prometheus text exposition in answer to a GET.
 * ServeMetrics gathers the counters, queue size, failure list size and activity snapshot into one
 * MetricsReading, then hands it to FormatMetrics, which writes every counter and gauge with its
 * HELP and TYPE lines, the last-success timestamp when there is one, and the batch-duration
 * histogram. The counters are read one by one with relaxed loads, so two figures of one answer may
 * come from slightly different moments. FormatNumber gives each floating-point value its shortest
 * text that reads back unchanged.
 */
#include "Plugin/MetricsRestApi.h"

#include "HostAccess/HostServices.h"
#include "HostAccess/RestAnswers.h"
#include "Plugin/SynchronizationWorkers.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace
{
const char* const CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";
const char* const BATCH_DURATION = "zenbar_cloud_batch_duration_seconds";

// A sample value or a bucket bound as the format writes floating-point
// numbers: the shortest text that reads back as the same value ("0.05", not
// "0.050000000000000003"; "60"; "1.2345e-05").
std::string FormatNumber(double value)
{
  // 32 bytes hold any double printed with up to 17 significant digits, sign and exponent included.
  char text[32];
  // Tries 15 digits, then 16, and keeps the first text that strtod reads back as the very same
  // double: 0.05 gives "0.05" at precision 15 and stops there.
  for (int precision = 15; precision < 17; precision++)
  {
    std::snprintf(text, sizeof(text), "%.*g", precision, value);
    if (std::strtod(text, nullptr) == value)
    {
      return text;
    }
  }
  // 17 significant digits always read back as the same IEEE double. NaN never compares equal to
  // itself, so it always ends up here.
  std::snprintf(text, sizeof(text), "%.17g", value);
  return text;
}

void WriteHeader(std::ostringstream& out, const char* name, const char* type, const char* help)
{
  // HELP comes before TYPE, and both come before the metric's samples, in the order the text
  // format expects.
  out << "# HELP " << name << " " << help << "\n# TYPE " << name << " " << type << "\n";
}

void WriteMetric(std::ostringstream& out, const char* name, const char* type, const char* help,
                 uint64_t value)
{
  WriteHeader(out, name, type, help);
  // Integer values are written as plain decimal text, with no exponent and no rounding.
  out << name << " " << value << "\n";
}
}  // namespace

std::string FormatMetrics(const MetricsReading& reading)
{
  const SynchronizationActivity::Snapshot& activity = reading.activity;
  std::ostringstream out;

  WriteMetric(out, "zenbar_cloud_instances_success_total", "counter",
              "DICOM instances synchronized successfully since start-up.", reading.instancesSuccess);
  WriteMetric(out, "zenbar_cloud_instances_error_total", "counter",
              "DICOM instances that could not be synchronized since start-up.", reading.instancesError);
  WriteMetric(out, "zenbar_cloud_transferred_bytes_total", "counter",
              "Bytes of the batches handed to the destination since start-up, whatever their outcome.",
              reading.transferredBytes);
  WriteMetric(out, "zenbar_cloud_instances_deidentified_total", "counter",
              "DICOM instances sent de-identified since start-up.", reading.instancesDeidentified);
  WriteMetric(out, "zenbar_cloud_instances_deidentification_refused_total", "counter",
              "DICOM instances not sent since start-up because they could not be de-identified (also "
              "counted as errors).",
              reading.instancesDeidentificationRefused);
  WriteMetric(out, "zenbar_cloud_instances_pending", "gauge", "DICOM instances waiting in the queue.",
              reading.instancesPending);
  WriteMetric(out, "zenbar_cloud_instances_in_flight", "gauge",
              "DICOM instances of the batch being sent to the destination.", activity.inFlight);
  WriteMetric(out, "zenbar_cloud_destination_up", "gauge",
              "1 when the last batch or connection test reached the destination, 0 when it could not.",
              activity.destinationUp ? 1 : 0);
  WriteMetric(out, "zenbar_cloud_retrying", "gauge",
              "1 while the destination is unreachable: a batch is held back for a retry, or another attempt "
              "is on the wire, until one delivers.",
              activity.IsRetrying() ? 1 : 0);

  WriteMetric(out, "zenbar_cloud_instances_refused", "gauge",
              "DICOM instances that failed and have not been delivered since (the failure list).",
              reading.instancesRefused);
  WriteMetric(out, "zenbar_cloud_instances_retrying", "gauge",
              "DICOM instances held back for a retry of an unreachable destination.",
              reading.instancesRetrying);

  // Absent until an instance is delivered: a 0 would make an alert on the
  // age of the last success fire at start-up.
  if (activity.hasLastSuccess)
  {
    const auto lastSuccess =
        std::chrono::duration_cast<std::chrono::seconds>(activity.lastSuccess.time_since_epoch()).count();
    WriteMetric(out, "zenbar_cloud_last_success_timestamp_seconds", "gauge",
                "Unix time of the last delivery of an instance to the destination.",
                static_cast<uint64_t>(lastSuccess));
  }

  WriteHeader(out, BATCH_DURATION, "histogram",
              "Duration of the batches, from their first upload to their outcome.");
  const std::vector<double>& bounds = SynchronizationActivity::GetDurationBounds();
  // Bounded by both sizes, so a snapshot with fewer buckets than bounds writes only the buckets
  // they have in common.
  for (size_t i = 0; i < bounds.size() && i < activity.durationBuckets.size(); i++)
  {
    out << BATCH_DURATION << "_bucket{le=\"" << FormatNumber(bounds[i]) << "\"} "
        << activity.durationBuckets[i] << "\n";
  }
  // The "+Inf" bucket takes the total number of batches, which the format requires to equal the
  // _count line written below.
  out << BATCH_DURATION << "_bucket{le=\"+Inf\"} " << activity.durationCount << "\n";
  // The sum is in seconds, like the bounds, so that it matches the unit in the metric's name.
  out << BATCH_DURATION << "_sum " << FormatNumber(activity.durationSumSeconds) << "\n";
  out << BATCH_DURATION << "_count " << activity.durationCount << "\n";

  return out.str();
}

void ServeMetrics(VelkarnPluginRestOutput* output, const std::string&,
                  const VelkarnPluginHttpRequest* request)
{
  // Any method other than GET gets a 405 that names GET as the only method allowed, and no metrics
  // are read.
  if (request->method != VelkarnPluginHttpMethod_Get)
  {
    VelkarnPlugins::AnswerMethodNotAllowed(output, "GET");
    return;
  }

  MetricsReading reading;
  reading.instancesSuccess = countSuccess_.load(std::memory_order_relaxed);
  reading.instancesError = countErrors_.load(std::memory_order_relaxed);
  reading.transferredBytes = transferedSize_.load(std::memory_order_relaxed);
  reading.instancesPending = pendingInstances_.CountWaiting();  // as the status counts them
  reading.activity = synchronizationActivity_.GetSnapshot();
  reading.instancesRefused = recentFailures_.GetSize();
  reading.instancesRetrying = retryingInstances_.load(std::memory_order_relaxed);
  reading.instancesDeidentified = countDeidentified_.load(std::memory_order_relaxed);
  reading.instancesDeidentificationRefused = countDeidentificationRefused_.load(std::memory_order_relaxed);

  // Sent with the exposition format's content type so that a scraper parses it as text format
  // 0.0.4.
  VelkarnPlugins::AnswerString(FormatMetrics(reading), CONTENT_TYPE, output);
}
