#pragma once

#include <json/value.h>

#include <string>

// Helpers of the declaration of the active destination in the host
// (ServerConfiguration::RegisterModality and UnregisterModality, defined in
// ModalityRegistration.cpp).

// True when the host's DICOMweb module is loaded ("dicom-web" in GET
// /plugins) and its server list at "<root>/servers" answers a JSON array;
// "root" then holds the module's root: "/dicom-web", or the "Root" option of
// the host configuration's "DicomWeb" section with its trailing slashes
// removed and a leading slash ensured. False leaves "root" unspecified.
// Raises the host's error code for a failure other than "not found", and the
// configuration reader's errors (code -1 or 15) for a malformed host
// configuration. Holds no lock; called under PluginConfiguration::Lock.
bool LookupDicomWebRoot(std::string& root);

// True when "value" is a JSON array holding a string element equal to "text",
// byte for byte; elements of other types are skipped. Pure.
bool DoesJsonArrayContainString(const Json::Value& value, const std::string& text);
