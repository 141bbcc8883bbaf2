#pragma once

#include "Host/OutgoingHttp/OutgoingHttpClient.h"
#include "Tests/FakeHost/FakeHost.h"

// A remote-HTTP handler for the fake host that performs each request for real
// with the stand-in host's outgoing client (loopback servers in tests). The
// client's code, status, headers and body become the fake host's answer.
FakeHost::RemoteHttpHandler MakeOutgoingHttpHandler(const VelkarnHost::OutgoingHttpSettings& settings);
