#pragma once

namespace VelkarnPlugins
{
// Whether the host's version is at least major.minor.revision. "mainline" is
// always recent enough; a version text without three numbers never is.
// Without a host context: logs "Bad Velkarn context in the plugin" and gives
// false. Never throws.
bool CheckMinimalVelkarnVersion(unsigned int major, unsigned int minor, unsigned int revision);

// Logs at error severity that the host is too old for the required version.
// Throws ErrorCode_BadSequenceOfCalls without a host context.
void ReportMinimalVelkarnVersion(unsigned int major, unsigned int minor, unsigned int revision);
}  // namespace VelkarnPlugins
