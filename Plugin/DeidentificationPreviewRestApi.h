#pragma once

#include "Sdk/VelkarnPluginSdk.h"

#include <string>

// GET "/api/deidentification/preview/{instance}" (the instance's host
// identifier as the route's one group): what de-identification would make of
// one stored instance, computed with the current options and key (the
// published de-identifier while it is on, otherwise one built for the same
// options), without sending, tagging or counting anything. Answers
// {"Instance", "Enabled", "Options", "SendPossiblyBurnedIn",
// "KeyFingerprint", "Refusal" (the reason it would be refused, or null),
// "Attributes": [{"Keyword", "Tag", "Before", "After"}]} with the
// attributes of Deidentification::MAIN_ATTRIBUTES in their order, a value
// being null where the instance does not hold the attribute (every "After"
// when it would be refused).
//
// An identifier that is not one (other characters than letters, digits, "-"
// and "_", or longer than 128 bytes) is answered 400, an unknown instance
// 404, and the preview without a key (none made or imported yet) 409, each
// with {"HttpStatus", "Message"}. Other methods: 405 naming "GET". Runs on
// host threads, several at once; holds no lock while it reads and
// de-identifies the instance, one instance in memory.
void ServeDeidentificationPreview(VelkarnPluginRestOutput* output, const std::string& url,
                                  const VelkarnPluginHttpRequest* request);
