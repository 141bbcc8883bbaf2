#pragma once

#include "Host/Sources/IPluginDirectory.h"
#include "Host/Sources/RestTypes.h"
#include "Host/Sources/ServerContext.h"

#include <chrono>

namespace VelkarnHost
{
// GET /health, for load balancers and service managers: 200 when the host
// can store an instance now (ServerContext::IsStorageWritable: free space at
// least "StorageMinimumFreeSpace", the index's reserve in place, a byte
// writable), 503 otherwise, with a small JSON document:
//   {"Status": "ok" | "unavailable", "UptimeSeconds": 12,
//    "StorageWritable": true, "Plugins": [{"Name": "...", "Active": true}]}
// A plug-in that refused to start shows as not active, without making the
// host unhealthy: storing still works. Thread-safe.
void AnswerHealth(ServerContext& context, const IPluginDirectory& plugins,
                  std::chrono::steady_clock::time_point started, RestAnswer& answer);
}  // namespace VelkarnHost
