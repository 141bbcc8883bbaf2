#pragma once

#include <string>

// True when "url" is an absolute URL that can go into a request line as it
// is: "https://" (or "http://" unless "httpsOnly"), a host name or address
// with an optional port and no user information ("@" could send the request,
// and its credentials, to another host), then nothing or a path of printable
// ASCII characters (no space, CR, LF or other control byte). Pure.
bool IsWellFormedUrl(const std::string& url, bool httpsOnly);
