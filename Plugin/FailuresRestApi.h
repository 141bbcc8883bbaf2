#pragma once

#include "Sdk/VelkarnPluginSdk.h"

#include <string>

// GET "/plugins/zenbar-cloud/api/failures": the last instances that could not
// be synchronised, newest first, as a JSON array of {"ID", "SOPInstanceUID",
// "Reason", "Time"} (at most 100). Any other method gets a 405 naming "GET".
// Runs on host threads, several at once; takes only the list's own lock.
void ServeFailures(VelkarnPluginRestOutput* output, const std::string& url,
                   const VelkarnPluginHttpRequest* request);
