#pragma once

#include "Host/Sources/RestTypes.h"

#include <string>

namespace VelkarnHost
{
// The minimal web explorer under "/explorer/": a jQuery Mobile page "lookup"
// holding the element "lookup-result", which runs the explorer scripts of the
// plug-ins ("/explorer/plugins.js"), and the two web libraries it needs. The
// libraries (the npm packages "jquery" and "jquery-mobile") are read from
// <prefix>/share/velkarn-host/explorer beside an installed executable, else
// from the folder VELKARN_EXPLORER_MODULES given by the build.
// False when the URI is not one of the explorer's files.
bool ServeExplorer(const std::string& uri, const std::string& pluginScripts, RestAnswer& answer);
}  // namespace VelkarnHost
