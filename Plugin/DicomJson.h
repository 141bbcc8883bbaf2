#pragma once

#include <json/value.h>

#include <string>

// Reading the JSON descriptions of DICOM resources that Velkarn servers give
// (GET /instances/<ID>), whether from the local host or from a remote peer.

// The "MainDicomTags"/"SOPInstanceUID" string of an instance description.
// Returns false, "sopInstanceUid" untouched, for any other shape. Stateless:
// safe from any thread.
bool LookupSopInstanceUid(std::string& sopInstanceUid, const Json::Value& instance);
