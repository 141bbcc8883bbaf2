#pragma once

#include <string>

// The oldest host that the plug-in runs in is 1.4.2; a host built from the
// development line reports "mainline" and is always accepted.
//
// Pure functions, callable from any thread.

// True when the host reporting "version" is recent enough. The text is read
// as three decimal numbers of at most four characters each, separated by
// dots; whatever follows the third number is ignored. Fewer than three
// numbers, or a triple below 1.4.2, is refused. A null text is refused.
bool IsHostVersionSupported(const char* version);

// The error line logged when the host is refused, e.g. "Your version of
// Velkarn (1.4.1) must be above 1.4.2 to run this plugin". A null text is
// shown as empty.
std::string FormatUnsupportedHostVersion(const char* version);
