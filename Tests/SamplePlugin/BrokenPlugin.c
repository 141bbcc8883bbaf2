/* A library that looks like a plug-in but lacks VelkarnPluginInitialize: the
 * host must refuse it with "no entry point" and go on. */
#include "Sdk/VelkarnPluginSdk.h"

VELKARN_PLUGIN_API void VelkarnPluginFinalize(void) {}
VELKARN_PLUGIN_API const char* VelkarnPluginGetName(void)
{
  return "broken";
}
VELKARN_PLUGIN_API const char* VelkarnPluginGetVersion(void)
{
  return "0";
}
