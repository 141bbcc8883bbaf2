#pragma once

#include "HostAccess/PluginContext.h"
#include "Tests/FakeHost/FakeHost.h"
#include "VelkarnFramework/Sources/Logging.h"

// Installs the fake host's context (once per process: the host access layer
// refuses a second context), routes the log facility to it, and resets the
// fake host. Call from a fixture's SetUp; needs HostAccess to be linked.
inline FakeHost& InstallFakeHost()
{
  FakeHost& host = FakeHost::Get();
  host.Reset();
  if (!VelkarnPlugins::HasGlobalContext())
  {
    VelkarnPlugins::SetGlobalContext(host.GetContext());
  }
  Velkarn::Logging::InitializePluginContext(host.GetContext());
  return host;
}
