/*
 * Each host service gets a typed wrapper that fills the service's parameter struct from C++
 * arguments and hands it to the global context through Invoke. The struct's string fields borrow
 * c_str() pointers, which stay valid because the arguments outlive the synchronous call. Results
 * come back as framework codes via ToFrameworkErrorCode. WriteHostLog alone checks for a context
 * first, maps only three levels and ignores the host's answer. The read functions take whatever
 * text the host allocated into a VelkarnString before looking at the code.
 */
#include "HostAccess/HostServices.h"

#include "HostAccess/ErrorCodes.h"
#include "HostAccess/PluginContext.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <limits>

namespace VelkarnPlugins
{
namespace
{
// Every wrapper but WriteHostLog goes through here, so callers only ever compare against
// Velkarn::ErrorCode values, never the plug-in interface's codes.
Velkarn::ErrorCode Invoke(VelkarnPluginService service, const void* parameters)
{
  VelkarnPluginContext* context = GetGlobalContext();
  return ToFrameworkErrorCode(context->InvokeService(context, service, parameters));
}

VelkarnPluginInfoKind ConvertInfoKind(PluginInfo kind)
{
  switch (kind)
  {
    case PluginInfo_Description:
      return VelkarnPluginInfoKind_Description;
    case PluginInfo_RootUri:
      return VelkarnPluginInfoKind_RootUri;
    case PluginInfo_ExplorerScript:
      return VelkarnPluginInfoKind_ExplorerScript;
  }
  // Reached only for a value outside the three enumerators, such as an integer cast to PluginInfo;
  // throwing here means SetPluginInfo never reaches the host with a bad kind.
  throw Velkarn::VelkarnException(Velkarn::ErrorCode_ParameterOutOfRange);
}
}  // namespace

void WriteHostLog(Velkarn::Logging::LogLevel level, const std::string& message)
{
  // Tested before GetGlobalContext so that logging with no context is dropped quietly instead of
  // throwing, which keeps the header's promise that this function never throws.
  if (!HasGlobalContext())
  {
    return;
  }

  _VelkarnPluginWriteHostLog parameters{};
  switch (level)
  {
    case Velkarn::Logging::LogLevel_Error:
      parameters.severity = VelkarnPluginLogSeverity_Error;
      break;
    case Velkarn::Logging::LogLevel_Warning:
      parameters.severity = VelkarnPluginLogSeverity_Warning;
      break;
    case Velkarn::Logging::LogLevel_Info:
      parameters.severity = VelkarnPluginLogSeverity_Info;
      break;
    // Any other level, LogLevel_Trace included, leaves without calling the host.
    default:
      return;
  }
  parameters.message = message.c_str();

  VelkarnPluginContext* context = GetGlobalContext();
  // The host's code is discarded on purpose here: a log line that fails has nowhere to report to.
  context->InvokeService(context, VelkarnPluginService_WriteHostLog, &parameters);
}

Velkarn::ErrorCode SetPluginInfo(const std::string& pluginName, PluginInfo kind, const std::string& value)
{
  _VelkarnPluginSetPluginInfo parameters{};
  parameters.pluginName = pluginName.c_str();
  parameters.kind = ConvertInfoKind(kind);
  parameters.value = value.c_str();
  // ConvertInfoKind runs before this call, so an out-of-range kind throws with nothing sent.
  return Invoke(VelkarnPluginService_SetPluginInfo, &parameters);
}

bool ReadGlobalProperty(VelkarnString& target, int32_t property, const std::string& defaultValue)
{
  target.Clear();

  char* result = nullptr;
  _VelkarnPluginReadGlobalProperty parameters{};
  parameters.result = &result;
  parameters.property = property;
  parameters.defaultValue = defaultValue.c_str();

  Velkarn::ErrorCode code = Invoke(VelkarnPluginService_ReadGlobalProperty, &parameters);

  // Whatever the host handed over is ours to release, also on failure.
  target.Assign(result);
  if (code != Velkarn::ErrorCode_Success)
  {
    // Text handed over with a failure is dropped, so false always comes with an empty target.
    target.Clear();
    return false;
  }
  return true;
}

Velkarn::ErrorCode WriteGlobalProperty(int32_t property, const std::string& value)
{
  _VelkarnPluginWriteGlobalProperty parameters{};
  parameters.property = property;
  parameters.value = value.c_str();
  return Invoke(VelkarnPluginService_WriteGlobalProperty, &parameters);
}

Velkarn::ErrorCode ReadHostConfiguration(VelkarnString& target)
{
  target.Clear();

  char* result = nullptr;
  _VelkarnPluginReadHostConfiguration parameters{};
  parameters.result = &result;

  Velkarn::ErrorCode code = Invoke(VelkarnPluginService_ReadHostConfiguration, &parameters);

  target.Assign(result);
  // Unlike ReadGlobalProperty, the failure is returned as the host's code rather than folded into
  // a bool.
  if (code != Velkarn::ErrorCode_Success)
  {
    target.Clear();
  }
  return code;
}

Velkarn::ErrorCode RegisterChangeListener(VelkarnPluginOnChangeCallback callback)
{
  _VelkarnPluginRegisterChangeListener parameters{};
  parameters.callback = callback;
  return Invoke(VelkarnPluginService_RegisterChangeListener, &parameters);
}

Velkarn::ErrorCode RegisterRoute(const std::string& pathRegularExpression, VelkarnPluginRestCallback callback)
{
  _VelkarnPluginRegisterRoute parameters{};
  parameters.pathRegularExpression = pathRegularExpression.c_str();
  parameters.callback = callback;
  return Invoke(VelkarnPluginService_RegisterRoute, &parameters);
}

Velkarn::ErrorCode SendAnswer(VelkarnPluginRestOutput* output, const void* data, size_t size,
                              const std::string& mimeType)
{
  // The host's answerSize is 32 bits, so the cast below would cut a larger size; for example 5 GiB
  // would arrive as 1 GiB. Throwing first means nothing partial is sent.
  if (size > std::numeric_limits<uint32_t>::max())
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_NotEnoughMemory);
  }

  _VelkarnPluginSendAnswer parameters{};
  parameters.output = output;
  parameters.answer = data;
  parameters.answerSize = static_cast<uint32_t>(size);
  parameters.mimeType = mimeType.c_str();
  return Invoke(VelkarnPluginService_SendAnswer, &parameters);
}

Velkarn::ErrorCode SendAnswerWithStatus(VelkarnPluginRestOutput* output, uint16_t status, const void* data,
                                        size_t size, const std::string& mimeType)
{
  // Same 32-bit bound as SendAnswer, checked before the struct is filled so that an oversized
  // answer sends nothing.
  if (size > std::numeric_limits<uint32_t>::max())
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_NotEnoughMemory);
  }

  _VelkarnPluginSendAnswerWithStatus parameters{};
  parameters.output = output;
  parameters.status = status;
  parameters.answer = data;
  parameters.answerSize = static_cast<uint32_t>(size);
  parameters.mimeType = mimeType.c_str();
  return Invoke(VelkarnPluginService_SendAnswerWithStatus, &parameters);
}

Velkarn::ErrorCode SendStatus(VelkarnPluginRestOutput* output, uint16_t status)
{
  _VelkarnPluginSendStatus parameters{};
  parameters.output = output;
  parameters.status = status;
  return Invoke(VelkarnPluginService_SendStatus, &parameters);
}

Velkarn::ErrorCode RefuseMethod(VelkarnPluginRestOutput* output, const std::string& allowedMethods)
{
  _VelkarnPluginRefuseMethod parameters{};
  parameters.output = output;
  parameters.allowedMethods = allowedMethods.c_str();
  return Invoke(VelkarnPluginService_RefuseMethod, &parameters);
}
}  // namespace VelkarnPlugins
