#include "VelkarnFramework/Sources/Logging.h"

#include "Sdk/VelkarnPluginSdk.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/path.hpp>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

namespace Velkarn
{
namespace Logging
{
namespace
{
// Where the standalone mode writes. Each stream pointer is either
// std::cerr or logFile.
struct LoggingStreamsContext
{
  std::ostream* error = &std::cerr;
  std::ostream* warning = &std::cerr;
  std::ostream* info = &std::cerr;  // info and trace lines
  std::unique_ptr<std::ofstream> logFile;
};

// Set once by InitializePluginContext; read without a lock by every
// statement to choose between host mode and standalone mode.
std::atomic<_VelkarnPluginContext_t*> pluginContext_{nullptr};

std::atomic<bool> infoEnabled_{false};
std::atomic<bool> traceEnabled_{false};

// Function-local so that statements made during static initialisation of
// other translation units find it constructed.
boost::mutex& GetLoggingStreamsMutex()
{
  static boost::mutex loggingStreamsMutex_;
  return loggingStreamsMutex_;
}

// Guarded by GetLoggingStreamsMutex(); null unless the standalone mode was
// set up.
std::unique_ptr<LoggingStreamsContext> loggingStreamsContext_;

char GetLevelLetter(LogLevel level)
{
  switch (level)
  {
    case LogLevel_Error:
      return 'E';
    case LogLevel_Warning:
      return 'W';
    case LogLevel_Info:
    case LogLevel_Notice:
      return 'I';
    default:
      return 'T';
  }
}

// "E1212 07:08:09.123456 File.cpp:42] ": level letter, month, day, local
// time with microseconds, source file name without directory, line.
std::string FormatPrefix(LogLevel level, const char* file, int line)
{
  const boost::posix_time::ptime now = boost::posix_time::microsec_clock::local_time();
  const boost::posix_time::time_duration timeOfDay = now.time_of_day();

  char date[64];
  snprintf(date, sizeof(date), "%c%02d%02d %02d:%02d:%02d.%06d ", GetLevelLetter(level),
           static_cast<int>(now.date().month()), static_cast<int>(now.date().day()),
           static_cast<int>(timeOfDay.hours()), static_cast<int>(timeOfDay.minutes()),
           static_cast<int>(timeOfDay.seconds()), static_cast<int>(timeOfDay.total_microseconds() % 1000000));

  const char* fileName = (file == nullptr ? "" : file);
  const char* slash = strrchr(fileName, '/');
  if (slash != nullptr)
  {
    fileName = slash + 1;
  }

  return std::string(date) + fileName + ":" + std::to_string(line) + "] ";
}

VelkarnPluginLogSeverity GetHostSeverity(LogLevel level, bool& known)
{
  known = true;
  switch (level)
  {
    case LogLevel_Error:
      return VelkarnPluginLogSeverity_Error;
    case LogLevel_Warning:
      return VelkarnPluginLogSeverity_Warning;
    case LogLevel_Info:
      return VelkarnPluginLogSeverity_Info;
    case LogLevel_Notice:
      return VelkarnPluginLogSeverity_Notice;
    default:
      known = false;
      return VelkarnPluginLogSeverity_Error;
  }
}
}  // namespace

void InitializePluginContext(_VelkarnPluginContext_t* context)
{
  boost::mutex::scoped_lock lock(GetLoggingStreamsMutex());
  loggingStreamsContext_.reset();
  pluginContext_ = context;
}

void Initialize()
{
  boost::mutex::scoped_lock lock(GetLoggingStreamsMutex());
  loggingStreamsContext_.reset(new LoggingStreamsContext);
}

void Finalize()
{
  boost::mutex::scoped_lock lock(GetLoggingStreamsMutex());
  if (loggingStreamsContext_)
  {
    loggingStreamsContext_->error->flush();
    loggingStreamsContext_->warning->flush();
    loggingStreamsContext_->info->flush();
    loggingStreamsContext_.reset();
  }
}

void Reset()
{
  boost::mutex::scoped_lock lock(GetLoggingStreamsMutex());
  loggingStreamsContext_.reset(new LoggingStreamsContext);
}

void Flush()
{
  boost::mutex::scoped_lock lock(GetLoggingStreamsMutex());
  if (loggingStreamsContext_)
  {
    loggingStreamsContext_->error->flush();
    loggingStreamsContext_->warning->flush();
    loggingStreamsContext_->info->flush();
  }
}

void SetTargetFile(const std::string& path)
{
  // Opened before locking: the exceptions below must not log, since the
  // log statement would wait for the lock that this thread holds.
  std::unique_ptr<std::ofstream> file(new std::ofstream(path.c_str(), std::ios::out | std::ios::app));
  if (!file->is_open())
  {
    throw VelkarnException(ErrorCode_CannotWriteFile);
  }

  boost::mutex::scoped_lock lock(GetLoggingStreamsMutex());
  if (!loggingStreamsContext_)
  {
    throw VelkarnException(ErrorCode_BadSequenceOfCalls);
  }

  loggingStreamsContext_->error = file.get();
  loggingStreamsContext_->warning = file.get();
  loggingStreamsContext_->info = file.get();
  loggingStreamsContext_->logFile = std::move(file);
}

void SetTargetFolder(const std::string& path)
{
  const std::string stamp = boost::posix_time::to_iso_string(boost::posix_time::second_clock::local_time());
  SetTargetFile((boost::filesystem::path(path) / ("Velkarn-" + stamp + ".log")).string());
}

void EnableInfoLevel(bool enabled)
{
  infoEnabled_ = enabled;
  if (!enabled)
  {
    traceEnabled_ = false;
  }
}

bool IsInfoLevelEnabled()
{
  return infoEnabled_;
}

void EnableTraceLevel(bool enabled)
{
  traceEnabled_ = enabled;
  if (enabled)
  {
    infoEnabled_ = true;
  }
}

bool IsTraceLevelEnabled()
{
  return traceEnabled_;
}

InternalLogger::InternalLogger(LogLevel level, const char* file, int line)
    : level_(level), nullStream_(nullptr), stream_(&nullStream_)
{
  if (pluginContext_.load() != nullptr)
  {
    // Host mode: the statement collects its own text, without any lock; the
    // host receives it in one call.
    if (level != LogLevel_Trace)
    {
      buffer_.reset(new std::stringstream);
      stream_ = buffer_.get();
    }
    return;
  }

  if ((level == LogLevel_Info && !infoEnabled_) || (level == LogLevel_Trace && !traceEnabled_))
  {
    return;
  }

  if (level < LogLevel_Error || level > LogLevel_Notice)
  {
    throw VelkarnException(ErrorCode_InternalError);
  }

  const std::string prefix = FormatPrefix(level, file, line);

  lock_ = boost::mutex::scoped_lock(GetLoggingStreamsMutex());

  if (!loggingStreamsContext_)
  {
    std::cerr << "ERROR: Trying to log a message after the finalization of the logging engine" << std::endl;
    lock_.unlock();
    return;
  }

  std::ostream* target;
  switch (level)
  {
    case LogLevel_Error:
      target = loggingStreamsContext_->error;
      break;
    case LogLevel_Warning:
      target = loggingStreamsContext_->warning;
      break;
    default:
      target = loggingStreamsContext_->info;
      break;
  }

  try
  {
    (*target) << prefix;
  }
  catch (...)
  {
    target = loggingStreamsContext_->error;
    (*target) << "E???? ??:??:??.?????? ] ";
  }

  stream_ = target;
}

InternalLogger::~InternalLogger()
{
  try
  {
    if (buffer_)
    {
      _VelkarnPluginContext_t* context = pluginContext_.load();
      bool known;
      const VelkarnPluginLogSeverity severity = GetHostSeverity(level_, known);
      if (context != nullptr && known)
      {
        const std::string message = buffer_->str();
        _VelkarnPluginWriteHostLog record;
        record.severity = severity;
        record.message = message.c_str();
        if (context->InvokeService(context, VelkarnPluginService_WriteHostLog, &record) !=
                VelkarnPluginErrorCode_Success &&
            severity == VelkarnPluginLogSeverity_Notice)
        {
          // A host without notices: the line is an info line there.
          record.severity = VelkarnPluginLogSeverity_Info;
          context->InvokeService(context, VelkarnPluginService_WriteHostLog, &record);
        }
      }
      buffer_.reset();
    }
    else if (stream_ != &nullStream_)
    {
      (*stream_) << std::endl;
    }
  }
  catch (...)
  {
    // A log line that cannot be written is lost; a destructor must not throw.
  }
}
}  // namespace Logging
}  // namespace Velkarn
