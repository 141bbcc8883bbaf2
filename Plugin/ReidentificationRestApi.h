#pragma once

#include "Sdk/VelkarnPluginSdk.h"

#include <string>

// POST "/api/deidentification/reidentify": the way back from a pseudonymised
// study to the local one, which exists only where the key is. The body
// {"StudyInstanceUIDs": [pseudonymised Study Instance UIDs]} (1 to
// MAX_REIDENTIFIED_STUDIES of them) is answered {"Studies": [one per UID
// asked, in that order: {"StudyInstanceUID" (as asked), "Found", and when
// found "Local": {"StudyInstanceUID", "PatientID", "PatientName",
// "StudyDate", "StudyDescription", "AccessionNumber", "ID" (the host's study
// identifier), "Instances" (how many the host holds)}}], "StudiesSearched",
// "KeyFingerprint"}.
//
// The local studies are found by computing, with the current key and
// options, the Study Instance UID that each local study is sent with (its
// pseudonym, or itself with "RetainUids"), walking the host's instances
// (GET /instances, then each instance's description): one host call per
// stored instance, one keyed hash per study, no lock held meanwhile.
//
// A body that is not a JSON object, an unknown member, a list that is empty,
// too long or holds anything but UIDs (digits and dots, at most 64) is
// answered 400 with {"HttpStatus", "Message"}; without a key, 409. Other
// methods: 405 naming "POST". Each answered request writes one audit line
// naming the UIDs asked (at most ten of them) and how many were found,
// never the identities found.
void ServeReidentification(VelkarnPluginRestOutput* output, const std::string& url,
                           const VelkarnPluginHttpRequest* request);

const size_t MAX_REIDENTIFIED_STUDIES = 1000;
