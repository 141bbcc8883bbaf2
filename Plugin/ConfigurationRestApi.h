#pragma once

#include "Plugin/ServerConfiguration.h"
#include "Plugin/SynchronizationActivity.h"
#include "Sdk/VelkarnPluginSdk.h"

#include <json/value.h>

#include <string>

// REST handlers of the configuration API, under "/plugins/zenbar-cloud/api/".
// Each has the REST handler form (registered through RegisterRestCallback,
// which turns exceptions into error codes), runs on host threads, several at
// once, and first checks the method: any other is refused with a 405 naming
// the one accepted. JSON answers are styled, "application/json"; the
// state-changing handlers answer "ok", "text/plain", and write one audit line
// (Plugin/AuditTrail.h) once their change has taken effect.

// Parses the request body as a JSON object into "target". Raises
// ErrorCode_NetworkProtocol when it does not parse or is not an object, when
// the body is larger than 1 MiB, or when a top-level member name or text value
// is longer than 4 KiB (bytes); "target" is then left untouched.
void ParseBody(Json::Value& target, const VelkarnPluginHttpRequest* request);

// Answers 400 with {"HttpStatus": 400, "Message": sentence}, the form of the
// host's own error answers: a refusal whose reason the client must read.
void AnswerBadRequest(VelkarnPluginRestOutput* output, const std::string& sentence);

// Turns a destination request ({"id": <destination key>, <parameter>: <value>,
// ...}, all strings) into a server record. Returns true with "server" filled
// and its public parameter "Description" set; false with the destination's
// refusal sentence in "error". Raises ErrorCode_NetworkProtocol for a body
// that is not an object of strings or lacks "id", ErrorCode_ParameterOutOfRange
// for an unknown destination. Holds DestinationsRegistry::Lock while the
// destination checks the parameters.
bool ExtractConfiguration(ServerConfiguration& server, std::string& error,
                          const VelkarnPluginHttpRequest* request);

// GET "/api/destinations": the destination kinds in registration order, each
// {"key", "description", "primary", "parameters": [{"key", "name",
// "placeholder", "type": "text" | "password" | "choice"}]}; a choice also has
// "choices": [{"value", "name"}], a field shown only for one value of a
// choice has "shownWhen": {"key", "value"}, and a field that may be left out
// has "optional": true.
void ServeDestinations(VelkarnPluginRestOutput* output, const std::string& url,
                       const VelkarnPluginHttpRequest* request);

// POST "/api/test-connection": {"success": true} after a successful
// connection test of the requested destination, {"success": false,
// "details": sentence} after a failed one (ITransferClient::
// GetConnectionTestFailure), or {"success": false, "error": reason} when the
// destination refuses the parameters. Stores no configuration; the test's
// outcome goes to the engine's activity (last error, destination up). Runs
// without any lock held.
void ServeTestConnection(VelkarnPluginRestOutput* output, const std::string& url,
                         const VelkarnPluginHttpRequest* request);

// POST "/api/connect": makes the requested destination the active server and
// saves the configuration. Refused parameters raise
// ErrorCode_ParameterOutOfRange (HTTP 400), the reason logged. A refused save
// puts the previous destination back and raises the host's code.
void ServeConnect(VelkarnPluginRestOutput* output, const std::string& url,
                  const VelkarnPluginHttpRequest* request);

// POST "/api/disconnect": drops the active server and saves the configuration.
// The body is not read. A refused save puts the destination back and raises
// the host's code.
void ServeDisconnect(VelkarnPluginRestOutput* output, const std::string& url,
                     const VelkarnPluginHttpRequest* request);

// POST "/api/options": sets the options present among the Booleans
// "AutomatedRouting", "AutomatedDeletion" and "AutomatedRecovery", then saves
// the configuration. A non-Boolean raises ErrorCode_BadFileFormat and changes
// nothing; so does a refused save (the host's code). A request that turns
// "AutomatedDeletion" on while de-identification is on is answered 400 with
// NO_IDENTIFIABLE_COPY_REFUSAL and changes nothing, unless it holds
// "AcknowledgeNoIdentifiableCopy": true. Turning
// "AutomatedRecovery" on moves the delivery checkpoint to the end of the
// host's change log.
void ServeSaveOptions(VelkarnPluginRestOutput* output, const std::string& url,
                      const VelkarnPluginHttpRequest* request);

// GET "/api/status": {"HasCertificates"?, "ActiveServer"?, "AutomatedRouting",
// "AutomatedDeletion", "AutomatedRecovery", "InstancesPending",
// "InstancesRetrying" (held back until the destination is reachable again),
// "InstancesSuccess", "InstancesError", "TransferedSizeMB", "State"
// (GetSynchronizationState), "InFlight" (instances of the batch on the wire),
// "LastSuccess" (time of the last batch sent whole, or null), "LastError"
// (null or {"Time", "Reason"} of the last batch or connection test that
// failed), "NextRetry" (time of the retry while "State" is "retrying", else
// null), "InstancesRefused" (entries of "/api/failures"),
// "InstancesDeidentified" (sent de-identified), "InstancesDeidentificationRefused"
// (not sent because they could not be de-identified; part of
// "InstancesError")}. Times are ISO 8601
// UTC ("2026-12-13T02:04:05Z"). Takes the configuration lock briefly and
// waits for nothing else.
void ServeStatus(VelkarnPluginRestOutput* output, const std::string& url,
                 const VelkarnPluginHttpRequest* request);

// What the engine does, in one word: "disconnected" (no active destination),
// "sending" (a batch on the wire), "retrying" (a batch held back for a retry),
// "paused" (AutomatedRouting off) or "idle", the first that applies. Pure.
const char* GetSynchronizationState(bool connected, bool automatedRouting,
                                    const SynchronizationActivity::Snapshot& activity);

// The transferred size as the status shows it: mebibytes with one decimal,
// e.g. "1.5". Pure.
std::string FormatTransferedSizeMB(uint64_t bytes);
