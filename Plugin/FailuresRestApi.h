#pragma once

#include "Sdk/VelkarnPluginSdk.h"

#include <string>

// GET "/plugins/zenbar-cloud/api/failures": the instances that could not be
// synchronised and have not been delivered since, newest failure first, as a
// JSON array of {"ID", "SOPInstanceUID", "Reason", "Time", "Attempts"} (at
// most 100), or as CSV when the request accepts "text/csv" (the dashboard's
// export). Any other method gets a 405 naming "GET".
// Runs on host threads, several at once; takes only the list's own lock.
void ServeFailures(VelkarnPluginRestOutput* output, const std::string& url,
                   const VelkarnPluginHttpRequest* request);

// POST "/plugins/zenbar-cloud/api/failures/retry" with {"ID": "<instance>"}
// (one row) or {"All": true} (every row): queues those instances again, as
// a replay does (sent even with "AutomatedRouting" off), and answers
// {"Queued": N}. Their rows stay until they are delivered (a new failure
// counts one more attempt). An instance that is not in the list, or a body of
// another shape, gets 400. Without a destination nothing is queued: the
// answer is {"Queued": 0, "Message": "No destination is connected"}. Any
// other method gets a 405 naming "POST".
void ServeRetryFailures(VelkarnPluginRestOutput* output, const std::string& url,
                        const VelkarnPluginHttpRequest* request);
