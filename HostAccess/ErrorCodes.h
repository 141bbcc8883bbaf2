#pragma once

#include "Sdk/VelkarnPluginSdk.h"
#include "VelkarnFramework/Sources/Enumerations.h"

namespace VelkarnPlugins
{
// The plug-in interface and the support library number their error codes
// alike, value for value (ErrorCodes.cpp checks each one at compile time), so
// a code crosses the interface unchanged in both directions.
inline VelkarnPluginErrorCode ToPluginErrorCode(Velkarn::ErrorCode code)
{
  return static_cast<VelkarnPluginErrorCode>(code);
}

inline Velkarn::ErrorCode ToFrameworkErrorCode(VelkarnPluginErrorCode code)
{
  return static_cast<Velkarn::ErrorCode>(code);
}
}  // namespace VelkarnPlugins
