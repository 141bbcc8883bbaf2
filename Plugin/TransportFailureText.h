#pragma once

#include "Sdk/VelkarnPluginSdk.h"

#include <string>

// Why a request got no answer at all, as the host reports it, in words that
// an administrator can act on: a clause in lower case without a final stop
// ("the connection was refused"), which the connection test turns into its
// sentence and a failed batch puts after "no answer from the destination".
// Empty when the host does not say: VelkarnPluginHttpFailure_None or _Other,
// a host too old to tell, or a kind newer than this plug-in. Fixed texts
// only, so never a URL, a header or a credential. Pure.
std::string DescribeTransportFailure(VelkarnPluginHttpFailure failure);
