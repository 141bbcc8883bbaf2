#include "HostAccess/PluginContext.h"

#include "HostAccess/HostServices.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <atomic>

namespace VelkarnPlugins
{
namespace
{
// Atomic so that a late reader on another thread never sees a torn pointer;
// the value is written once, before any thread of the plug-in exists.
std::atomic<VelkarnPluginContext*> globalContext_(nullptr);
}  // namespace

void SetGlobalContext(VelkarnPluginContext* context)
{
  if (context == nullptr)
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_NullPointer);
  }

  VelkarnPluginContext* expected = nullptr;
  if (!globalContext_.compare_exchange_strong(expected, context))
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadSequenceOfCalls);
  }
}

bool HasGlobalContext()
{
  return globalContext_.load() != nullptr;
}

VelkarnPluginContext* GetGlobalContext()
{
  VelkarnPluginContext* context = globalContext_.load();
  if (context == nullptr)
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadSequenceOfCalls);
  }
  return context;
}

void LogError(const std::string& message)
{
  WriteHostLog(Velkarn::Logging::LogLevel_Error, message);
}

void LogWarning(const std::string& message)
{
  WriteHostLog(Velkarn::Logging::LogLevel_Warning, message);
}

void LogInfo(const std::string& message)
{
  WriteHostLog(Velkarn::Logging::LogLevel_Info, message);
}
}  // namespace VelkarnPlugins
