#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The secret key from which the de-identification derives its pseudonyms:
// 32 random bytes, made when de-identification is first turned on, or
// imported so that a second site makes the same pseudonyms. Whoever holds it
// can find the original of a pseudonym among candidate values; losing it
// means new pseudonyms for the same patients and studies.
//
// It is kept in a global property of its own, DEIDENTIFICATION_KEY_PROPERTY,
// as its standard Base64 text, never in the configuration document (which
// "/api/status" and the audit lines describe), and is never written to a log
// line or a REST answer, but the one answer of "/api/deidentification/key"
// that made it. What may be shown is its fingerprint.
//
// The functions below keep no state and may be called from any thread; those
// that touch the property are called under PluginConfiguration::Lock, which
// orders them with the configuration's own saves.

// The property: beside the configuration (5467), the delivery checkpoint
// (5468) and the failure list (5469).
static const int32_t DEIDENTIFICATION_KEY_PROPERTY = 5470;

static const size_t DEIDENTIFICATION_KEY_SIZE = 32;

// 32 bytes from OpenSSL's generator. Raises ErrorCode_InternalError when the
// generator cannot give them (never a weaker key).
std::string MakeDeidentificationKey();

// The key that the standard Base64 "text" holds: true with "key" replaced
// when it decodes to exactly 32 bytes; false, "key" untouched, otherwise.
// Pure.
bool DecodeDeidentificationKey(std::string& key, const std::string& text);

// The standard Base64 text of "key". Pure.
std::string EncodeDeidentificationKey(const std::string& key);

// The first 16 hexadecimal digits (lower case) of the SHA-256 of the key's
// bytes: enough to tell two keys apart, nothing to rebuild one. Pure.
std::string ComputeKeyFingerprint(const std::string& key);

// Reads the stored key into "key". False, "key" emptied, when none is
// stored; raises ErrorCode_BadFileFormat when the property holds anything
// but the Base64 of 32 bytes (the message does not quote it).
bool ReadStoredDeidentificationKey(std::string& key);

// Stores "key" (32 bytes), replacing any other. Raises the host's code when it
// refuses the write (the stored key is then the previous one), and
// ErrorCode_ParameterOutOfRange for a key of another size.
void StoreDeidentificationKey(const std::string& key);
