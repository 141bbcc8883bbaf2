#pragma once

#include "Plugin/SynchronizationActivity.h"
#include "Sdk/VelkarnPluginSdk.h"

#include <cstdint>
#include <string>

// The synchronization engine's figures for a monitoring system, in the
// Prometheus text exposition format, version 0.0.4.

// What the metrics are made of, read at one moment.
struct MetricsReading
{
  uint64_t instancesSuccess = 0;
  uint64_t instancesError = 0;
  uint64_t transferredBytes = 0;
  uint64_t instancesPending = 0;
  SynchronizationActivity::Snapshot activity;
  uint64_t instancesRefused = 0;                  // rows of the failure list ("InstancesRefused")
  uint64_t instancesRetrying = 0;                 // held back for a retry ("InstancesRetrying")
  uint64_t instancesDeidentified = 0;             // "InstancesDeidentified"
  uint64_t instancesDeidentificationRefused = 0;  // "InstancesDeidentificationRefused"
};

// The exposition text, each metric with its HELP and TYPE lines: the counters
// zenbar_cloud_instances_success_total, zenbar_cloud_instances_error_total,
// zenbar_cloud_transferred_bytes_total,
// zenbar_cloud_instances_deidentified_total and
// zenbar_cloud_instances_deidentification_refused_total; the gauges
// zenbar_cloud_instances_pending, zenbar_cloud_instances_in_flight,
// zenbar_cloud_destination_up (0/1), zenbar_cloud_retrying (0/1),
// zenbar_cloud_instances_refused, zenbar_cloud_instances_retrying and
// zenbar_cloud_last_success_timestamp_seconds (Unix time; absent before any
// success); the histogram zenbar_cloud_batch_duration_seconds (buckets of
// SynchronizationActivity::GetDurationBounds(), "+Inf", _sum, _count). Pure.
std::string FormatMetrics(const MetricsReading& reading);

// GET "/metrics" under the plug-in's root: FormatMetrics of the current
// counters, queue and activity, "text/plain; version=0.0.4; charset=utf-8".
// Any other method is refused with a 405 naming "GET". Called on host threads,
// concurrently; takes only the innermost locks of the queue and the activity.
void ServeMetrics(VelkarnPluginRestOutput* output, const std::string& url,
                  const VelkarnPluginHttpRequest* request);
