#pragma once

#include "Plugin/ServerConfiguration.h"
#include "Sdk/VelkarnPluginSdk.h"

#include <string>

// The audit trail: every administration call that changed something writes
// one info line to the host log (which stamps the time), naming the action,
// the destination and the user of the request, so that an administrator can
// tell who connected, disconnected, replayed or changed the options. The
// line never holds credentials. Called on host threads, concurrently; keeps
// no state.

// The destination as the audit names it: "<kind> <URL>", the kind being the
// record's modality name ("velkarn-cloud", "dryx") and the URL stripped of any
// user information; bytes outside printable ASCII are escaped as "\xNN". Pure.
std::string DescribeDestinationForAudit(const ServerConfiguration& server);

// DescribeDestinationForAudit of the active server, or "none". Takes
// PluginConfiguration::Lock briefly: never call it while holding that lock.
std::string DescribeActiveDestinationForAudit();

// The user name of the request's "Authorization: Basic" credentials, which
// the host checked when its authentication is on; empty when the request
// carries none or they do not decode to "user:password" (an empty name reads
// as none). The name is cut to
// 128 bytes, and bytes outside printable ASCII, '"' and '\' are escaped as
// "\xNN", so that a name cannot forge a log line. Pure.
std::string GetRequestUser(const VelkarnPluginHttpRequest* request);

// Writes the info line "Zenbar Cloud plugin: audit: <action>, user <user>,
// destination <destination>": the user quoted, or "(none)" without
// credentials. "action" may carry what was set ("options
// AutomatedDeletion=true").
void LogAdministration(const std::string& action, const VelkarnPluginHttpRequest* request,
                       const std::string& destination);

// The same line for a user already read from the request (GetRequestUser):
// for an action that ends after its request has been answered.
void LogAdministrationBy(const std::string& action, const std::string& user, const std::string& destination);
