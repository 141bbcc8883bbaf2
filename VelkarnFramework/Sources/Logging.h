#pragma once

#include <boost/thread/mutex.hpp>

#include <memory>
#include <sstream>
#include <string>

struct _VelkarnPluginContext_t;

namespace Velkarn
{
namespace Logging
{
enum LogLevel
{
  LogLevel_Error = 0,
  LogLevel_Warning = 1,
  LogLevel_Info = 2,
  LogLevel_Trace = 3,
  // An info line written whatever the verbosity (audit lines, start and
  // stop): the host's notice severity, or the info stream in standalone mode.
  LogLevel_Notice = 4
};

// Host mode: every later line goes to the host's log (WriteHostLog), without
// any prefix. Discards the standalone streams. Called once, with the host
// context, at the start of the plug-in's initialisation. A null context
// returns to the standalone mode, without streams until Initialize().
void InitializePluginContext(_VelkarnPluginContext_t* context);

// Standalone mode (never entered by the plug-in): all three streams are the
// standard error stream.
void Initialize();
void Finalize();
void Reset();
void Flush();
void SetTargetFolder(const std::string& path);
void SetTargetFile(const std::string& path);

// Standalone level switches, both off at load. Switching info off also
// switches trace off; switching trace on also switches info on.
void EnableInfoLevel(bool enabled);
bool IsInfoLevelEnabled();
void EnableTraceLevel(bool enabled);
bool IsTraceLevelEnabled();

// The object behind one log statement: the text streamed into it becomes one
// line when the temporary is destroyed. Trace statements in host mode, and
// disabled levels in standalone mode, stream into a sink that discards
// everything and allocate nothing.
class InternalLogger
{
public:
  InternalLogger(LogLevel level, const char* file, int line);
  ~InternalLogger();

  InternalLogger(const InternalLogger&) = delete;
  InternalLogger& operator=(const InternalLogger&) = delete;

  template <typename T>
  std::ostream& operator<<(const T& value)
  {
    return (*stream_) << value;
  }

private:
  boost::mutex::scoped_lock lock_;  // standalone mode only
  LogLevel level_;
  std::unique_ptr<std::stringstream> buffer_;  // host mode only
  // A stream without buffer, hence permanently failed: insertions into it
  // neither format nor allocate. One per statement, because a failed
  // insertion still writes the stream's state flags.
  std::ostream nullStream_;
  std::ostream* stream_;  // nullStream_, buffer_ or a standalone stream
};
}  // namespace Logging
}  // namespace Velkarn

#define VELKARN_LOG_LEVEL_ERROR ::Velkarn::Logging::LogLevel_Error
#define VELKARN_LOG_LEVEL_WARNING ::Velkarn::Logging::LogLevel_Warning
#define VELKARN_LOG_LEVEL_INFO ::Velkarn::Logging::LogLevel_Info
#define VELKARN_LOG_LEVEL_TRACE ::Velkarn::Logging::LogLevel_Trace
#define VELKARN_LOG_LEVEL_NOTICE ::Velkarn::Logging::LogLevel_Notice

// LOG(ERROR) << "text" << 42;   LOG(WARNING), LOG(INFO), LOG(NOTICE), LOG(TRACE) likewise.
#define LOG(level) ::Velkarn::Logging::InternalLogger(VELKARN_LOG_LEVEL_##level, __FILE__, __LINE__)
