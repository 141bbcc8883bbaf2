#pragma once

#include "Sdk/VelkarnPluginSdk.h"

#include <string>

// REST handlers of the de-identification settings and key, under
// "/plugins/zenbar-cloud/api/", with the REST handler form (registered
// through RegisterRestCallback). They run on host threads, several at once,
// and take PluginConfiguration::Lock for each change and its save, answering
// once it is released. A request that cannot be used (a body that is not a
// JSON object, a member of the wrong type, an unknown member or option, a
// key that is not the Base64 text of 32 bytes) is answered 400 with
// {"HttpStatus": 400, "Message": sentence} and changes nothing; so does a
// request refused by the rule on automatic removal (NO_IDENTIFIABLE_COPY_
// REFUSAL). A save that the host refuses raises its code and changes nothing
// either. The settings are not set by the configuration file's section
// "ZenbarCloud": these routes work whether it provisions the destination or
// not. No answer but the one of a new key, and no log line, holds the key.

// GET "/api/deidentification": {"Enabled", "Options": [names],
// "SendPossiblyBurnedIn", "KeyFingerprint" (ComputeKeyFingerprint, or null
// without a key), "KnownOptions": [every option name], "Available": true
// (this version de-identifies; a version that could not would say false and
// refuse every instance while "Enabled")}.
// POST: sets the members present among "Enabled", "Options" (the whole list)
// and "SendPossiblyBurnedIn", and accepts "AcknowledgeNoIdentifiableCopy";
// answers as GET does. Turning de-identification on without a key first
// makes one (MakeDeidentificationKey) and stores it; it stays stored even if
// the settings' save is then refused. One audit line names what was set and
// the fingerprint of a key made on the way. Other methods: 405 naming "GET,
// POST".
void ServeDeidentification(VelkarnPluginRestOutput* output, const std::string& url,
                           const VelkarnPluginHttpRequest* request);

// POST "/api/deidentification/key": {"Key": Base64 of 32 bytes} imports a key
// (so that another site makes the same pseudonyms), answered
// {"KeyFingerprint"}; {"New": true} makes a new one, answered once as {"Key",
// "KeyFingerprint"}. Either replaces the key in use: the pseudonyms change.
// One audit line names the action and the new fingerprint, never the key.
// Other methods: 405 naming "POST".
void ServeDeidentificationKey(VelkarnPluginRestOutput* output, const std::string& url,
                              const VelkarnPluginHttpRequest* request);
