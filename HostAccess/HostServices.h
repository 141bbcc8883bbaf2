#pragma once

#include "HostAccess/VelkarnString.h"
#include "Sdk/VelkarnPluginSdk.h"
#include "VelkarnFramework/Sources/Enumerations.h"
#include "VelkarnFramework/Sources/Logging.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace VelkarnPlugins
{
// Typed access to the host services that need no buffer handling of their own
// (the internal REST API is in MemoryBuffer and RestApi, outgoing HTTP in
// HttpClient). Every function may be called from any thread; the host accepts
// concurrent calls.
//
// Unless said otherwise, each function throws ErrorCode_BadSequenceOfCalls
// without a host context and otherwise returns the host's code unchanged
// (ErrorCode_Success on success); the caller decides what a failure means.

enum PluginInfo
{
  PluginInfo_Description,
  PluginInfo_RootUri,
  PluginInfo_ExplorerScript
};

// One line in the host's log; LogLevel_Trace writes nothing. Does nothing
// without a context and never throws.
void WriteHostLog(Velkarn::Logging::LogLevel level, const std::string& message);

[[nodiscard]] Velkarn::ErrorCode SetPluginInfo(const std::string& pluginName, PluginInfo kind,
                                               const std::string& value);

// True: "target" owns the host's text (the stored value, else the default).
// False when the host reports a failure; "target" is then empty.
bool ReadGlobalProperty(VelkarnString& target, int32_t property, const std::string& defaultValue);

[[nodiscard]] Velkarn::ErrorCode WriteGlobalProperty(int32_t property, const std::string& value);

// On success "target" owns the JSON text of the host configuration (it may be
// empty if the host gave no text); on failure "target" is empty.
[[nodiscard]] Velkarn::ErrorCode ReadHostConfiguration(VelkarnString& target);

[[nodiscard]] Velkarn::ErrorCode RegisterChangeListener(VelkarnPluginOnChangeCallback callback);

// The raw registration; plug-in code registers through RegisterRestCallback.
[[nodiscard]] Velkarn::ErrorCode RegisterRoute(const std::string& pathRegularExpression,
                                               VelkarnPluginRestCallback callback);

// A successful answer with these bytes. A size that does not fit the host's
// 32-bit count throws ErrorCode_NotEnoughMemory and sends nothing.
[[nodiscard]] Velkarn::ErrorCode SendAnswer(VelkarnPluginRestOutput* output, const void* data, size_t size,
                                            const std::string& mimeType);

[[nodiscard]] Velkarn::ErrorCode SendStatus(VelkarnPluginRestOutput* output, uint16_t status);

// An answer with this status and these bytes (same size rule as SendAnswer).
[[nodiscard]] Velkarn::ErrorCode SendAnswerWithStatus(VelkarnPluginRestOutput* output, uint16_t status,
                                                      const void* data, size_t size,
                                                      const std::string& mimeType);

// 405, naming the allowed methods (comma-separated, e.g. "GET" or "GET,PUT").
[[nodiscard]] Velkarn::ErrorCode RefuseMethod(VelkarnPluginRestOutput* output,
                                              const std::string& allowedMethods);
}  // namespace VelkarnPlugins
