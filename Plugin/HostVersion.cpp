/*
 * Decides whether the host's version text meets the minimum version, and builds the refusal
 * message from the same constants.
 */
#include "Plugin/HostVersion.h"

#include <cstdio>
#include <cstring>
#include <tuple>

namespace
{
const int kMinimalMajor = 1;
const int kMinimalMinor = 4;
const int kMinimalRevision = 2;
}  // namespace

bool IsHostVersionSupported(const char* version)
{
  if (version == nullptr)
  {
    return false;
  }

  if (std::strcmp(version, "mainline") == 0)
  {
    return true;
  }

  int major = 0;
  int minor = 0;
  int revision = 0;
  // Example: "1.10.0" reads as (1, 10, 0), so it is compared as numbers and passes, where a text
  // comparison would put it below "1.4.2".
  if (std::sscanf(version, "%4d.%4d.%4d", &major, &minor, &revision) != 3)
  {
    return false;
  }

  // Tuples compare field by field from the left: 1.5.0 passes even though its revision is below 2,
  // and 1.4.1 fails.
  return std::make_tuple(major, minor, revision) >=
         std::make_tuple(kMinimalMajor, kMinimalMinor, kMinimalRevision);
}

std::string FormatUnsupportedHostVersion(const char* version)
{
  // A std::string cannot be built from a null pointer, hence the check.
  const std::string text = (version == nullptr ? "" : version);
  return "Your version of Velkarn (" + text + ") must be above " + std::to_string(kMinimalMajor) + "." +
         std::to_string(kMinimalMinor) + "." + std::to_string(kMinimalRevision) + " to run this plugin";
}
