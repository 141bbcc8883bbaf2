#pragma once

#include "Host/Sources/HostConfiguration.h"

#include <string>

namespace VelkarnHost
{
// The version the host reports: "2.0.0", or the VELKARN_REPORTED_VERSION
// environment variable when set.
std::string GetReportedVersion();

// Runs the whole host: opens the storage, starts the HTTP server, loads the
// plug-ins, sends "host started", serves until SIGINT or SIGTERM, then sends
// "host stopped", finalises and unloads the plug-ins. Returns the process's
// exit code. Call from the main thread, with SIGINT and SIGTERM blocked in
// every thread (RunHost blocks them itself before starting any thread).
int RunHost(const HostConfiguration& configuration);
}  // namespace VelkarnHost
