#pragma once

#include "Host/Sources/RestTypes.h"

#include <string>

namespace VelkarnHost
{
// The minimal web explorer under "/explorer/": a page "lookup" holding the
// element "lookup-result", which runs the explorer scripts of the plug-ins
// ("/explorer/plugins.js") with jQuery and the page model those scripts know
// (page events and buttons made from data attributes, see ExplorerPage.cpp).
// jQuery (the npm package "jquery") is read from
// <prefix>/share/velkarn-host/explorer beside an installed executable, else
// from the folder VELKARN_EXPLORER_MODULES given by the build.
// False when the URI is not one of the explorer's files.
bool ServeExplorer(const std::string& uri, const std::string& pluginScripts, RestAnswer& answer);
}  // namespace VelkarnHost
