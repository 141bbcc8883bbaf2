#pragma once

#include <cstdint>
#include <string>

// What the status codes of a STOW-RS answer mean for one instance: the
// Failure Reason (0008,1197) of a Failed SOP Sequence item, or the Warning
// Reason (0008,1196) of a Referenced SOP Sequence item. Pure; safe from any
// thread.

// The destination already holds an instance with this SOP Instance UID.
static const uint16_t STOW_ALREADY_HELD = 0x0111;

// Why an instance that the destination reports it already holds is refused
// (unless this plug-in sent that very instance before, and lost the answer):
// two different instances can share a UID.
extern const char* const STOW_ALREADY_HELD_REASON;

// Whether "code" is a warning (coercion of attributes, elements discarded,
// data set not matching the SOP class): the instance was stored all the
// same.
bool IsStowWarning(uint16_t code);

// The sentence shown in "/api/failures" for a failure reason: what the code
// means, then the code itself, e.g. "the destination is out of resources
// (STOW-RS failure reason 0xA700)". A code of no known meaning still gets a
// sentence, with its value.
std::string DescribeStowFailureReason(uint16_t code);
