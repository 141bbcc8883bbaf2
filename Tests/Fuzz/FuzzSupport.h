#pragma once

#include "Tests/FakeHost/FakeHost.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the fuzz targets of the plug-in share: the fake host in a fresh state
// for every input, and the checks that turn a broken property into a crash
// that the fuzzer reports (and that a replay of the kept inputs fails on).
namespace FuzzSupport
{
// The fake host and the plug-in as just started, for one input: no worker,
// an empty pending queue, the default configuration, the two destination
// kinds, no outgoing-call handler (calls fail with a network error), no
// stored property. The first call installs the fake host's context.
FakeHost& PrepareFakeHost();

// Aborts, naming "what", unless every allocation that the fake host made for
// this input was released through it exactly once.
void CheckHostMemory(const FakeHost& host, const char* what);

// Aborts with "message" when "condition" is false.
void Require(bool condition, const std::string& message);

// The input as text.
std::string ToText(const uint8_t* data, size_t size);

// Splits "text" at every occurrence of "separator"; always at least one
// piece.
std::vector<std::string> Split(const std::string& text, const std::string& separator);

// True when "text" parses as JSON and one of its string values, at any
// depth, equals "value". Never throws (a reader refusing deep nesting gives
// false).
bool JsonHoldsString(const std::string& text, const std::string& value);
}  // namespace FuzzSupport
