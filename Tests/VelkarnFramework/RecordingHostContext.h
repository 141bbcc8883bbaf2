#pragma once

#include "Sdk/VelkarnPluginSdk.h"
#include "VelkarnFramework/Sources/Logging.h"

#include <boost/thread/mutex.hpp>

#include <string>
#include <utility>
#include <vector>

namespace VelkarnFrameworkTests
{
// A host context that only records the log lines handed to WriteHostLog.
// While it lives, the log facility is in host mode; its destructor returns
// the facility to standalone mode (no streams), so tests stay independent.
class RecordingHostContext
{
public:
  typedef std::pair<VelkarnPluginLogSeverity, std::string> Line;

  RecordingHostContext()
  {
    context_.hostData = this;
    context_.velkarnVersion = "mainline";
    context_.Free = nullptr;
    context_.InvokeService = &InvokeService;
    Velkarn::Logging::InitializePluginContext(&context_);
  }

  ~RecordingHostContext() { Velkarn::Logging::InitializePluginContext(nullptr); }

  RecordingHostContext(const RecordingHostContext&) = delete;
  RecordingHostContext& operator=(const RecordingHostContext&) = delete;

  std::vector<Line> GetLines()
  {
    boost::mutex::scoped_lock lock(mutex_);
    return lines_;
  }

  // Other services than WriteHostLog that the code under test called.
  int GetUnexpectedCalls()
  {
    boost::mutex::scoped_lock lock(mutex_);
    return unexpectedCalls_;
  }

private:
  static VelkarnPluginErrorCode InvokeService(VelkarnPluginContext* context, VelkarnPluginService service,
                                              const void* parameters)
  {
    RecordingHostContext& that = *static_cast<RecordingHostContext*>(context->hostData);
    boost::mutex::scoped_lock lock(that.mutex_);
    if (service != VelkarnPluginService_WriteHostLog)
    {
      that.unexpectedCalls_++;
      return VelkarnPluginErrorCode_UnknownPluginService;
    }

    const _VelkarnPluginWriteHostLog& record = *static_cast<const _VelkarnPluginWriteHostLog*>(parameters);
    that.lines_.emplace_back(record.severity, record.message);
    return VelkarnPluginErrorCode_Success;
  }

  VelkarnPluginContext context_;
  boost::mutex mutex_;
  std::vector<Line> lines_;
  int unexpectedCalls_ = 0;
};
}  // namespace VelkarnFrameworkTests
