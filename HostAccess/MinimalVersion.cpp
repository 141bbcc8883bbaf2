/*
 * Decides whether the host's version text meets a required major.minor.revision, and separately
 * logs a message when it does not; both read the version from the global host context.
 */
#include "HostAccess/MinimalVersion.h"

#include "HostAccess/PluginContext.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace VelkarnPlugins
{
bool CheckMinimalVelkarnVersion(unsigned int major, unsigned int minor, unsigned int revision)
{
  if (!HasGlobalContext())
  {
    LogError("Bad Velkarn context in the plugin");
    return false;
  }

  const char* version = GetGlobalContext()->velkarnVersion;
  if (version == nullptr)
  {
    return false;
  }

  if (std::strcmp(version, "mainline") == 0)
  {
    return true;
  }

  int hostMajor, hostMinor, hostRevision;
  // Each field takes at most four digits, and text after the third number is ignored, so
  // "1.12.3-rc" reads as 1, 12, 3 while "1.12" fails with only two fields.
  if (std::sscanf(version, "%4d.%4d.%4d", &hostMajor, &hostMinor, &hostRevision) != 3 || hostMajor < 0 ||
      hostMinor < 0 || hostRevision < 0)
  {
    return false;
  }

  const unsigned int host[3] = {static_cast<unsigned int>(hostMajor), static_cast<unsigned int>(hostMinor),
                                static_cast<unsigned int>(hostRevision)};
  const unsigned int required[3] = {major, minor, revision};
  // Fields are compared from major down and the first that differs decides: host 1.12.0 against a
  // required 1.11.9 stops at minor, where 12 > 11 gives true.
  for (int i = 0; i < 3; i++)
  {
    if (host[i] != required[i])
    {
      return host[i] > required[i];
    }
  }
  return true;
}

void ReportMinimalVelkarnVersion(unsigned int major, unsigned int minor, unsigned int revision)
{
  // GetGlobalContext throws here when no context is stored, before anything is logged.
  const char* version = GetGlobalContext()->velkarnVersion;
  LogError("Your version of the Velkarn core (" + std::string(version == nullptr ? "" : version) +
           ") is too old to run this plugin (version " + std::to_string(major) + "." + std::to_string(minor) +
           "." + std::to_string(revision) + " is required)");
}
}  // namespace VelkarnPlugins
