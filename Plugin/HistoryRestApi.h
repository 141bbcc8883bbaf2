#pragma once

#include "Sdk/VelkarnPluginSdk.h"

#include <string>

// REST handlers that replay the host's history or clear the pending queue,
// under "/plugins/zenbar-cloud/api/". POST only (any other method gets a 405
// naming "POST"); the body is ignored; the answer is "ok", "text/plain",
// after one audit line (Plugin/AuditTrail.h).
// Each runs with threadsControlMutex_ held, so they are serialised with each
// other and with the start and stop of the workers, and blocks its caller
// while it joins a worker.

// The answer of an action that needs a destination while none is connected.
extern const char* const NO_DESTINATION_CONNECTED;

// "/api/replay" (Force false) and "/api/force-replay" (Force true): stops a
// running history scan and starts a new one from the beginning of the
// history. Forcing first renews the synchronization UUID (in memory; it is
// saved with the next change of the configuration), so that every instance is
// sent again. Starting resets countArrivedDisconnected_. While no destination
// is connected nothing happens (no scan, no new UUID, no audit line) and the
// answer is NO_DESTINATION_CONNECTED instead of "ok", still "text/plain".
template <bool Force>
void ServeReplay(VelkarnPluginRestOutput* output, const std::string& url,
                 const VelkarnPluginHttpRequest* request);

// "/api/verify": starts the verification of the delivered instances
// (Plugin/DeliveryVerification.h) on a worker of its own and answers at once;
// its progress is in "/api/status". While no destination is connected the
// answer is NO_DESTINATION_CONNECTED, while a verification runs
// VERIFICATION_RUNNING, and nothing starts (no audit line).
extern const char* const VERIFICATION_RUNNING;
void ServeVerify(VelkarnPluginRestOutput* output, const std::string& url,
                 const VelkarnPluginHttpRequest* request);

// "/api/clear-pending": stops the watch worker (after the request in flight),
// the verification and the history scan, drops every pending instance (and the batch held back
// for a retry), then starts the watch worker again. The counters are kept.
// With AutomatedRecovery, the delivery checkpoint moves to the end of the
// change log, so that a restart does not resume what was dropped.
void ServeClearPending(VelkarnPluginRestOutput* output, const std::string& url,
                       const VelkarnPluginHttpRequest* request);
