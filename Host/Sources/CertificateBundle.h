#pragma once

#include <cstddef>
#include <string>

namespace VelkarnHost
{
// The number of X.509 certificates in a PEM file (text outside the
// certificate blocks is ignored, as libcurl ignores it). Throws
// ConfigurationError naming "option" when the file cannot be read, when a
// certificate block does not parse, or when there is none: a bundle without
// a certificate would make every outgoing HTTPS request fail later, far from
// its cause.
size_t CheckCertificateBundle(const std::string& option, const std::string& path);
}  // namespace VelkarnHost
