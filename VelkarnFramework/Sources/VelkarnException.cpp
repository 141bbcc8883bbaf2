/*
 * Exceptions whose HTTP status is derived from the error code once, at construction. Optional
 * details are held in a shared string, so copies share one buffer. The detailed constructor writes
 * its log line then, and only when asked.
 */
#include "VelkarnFramework/Sources/VelkarnException.h"

#include "VelkarnFramework/Sources/Logging.h"

namespace Velkarn
{
VelkarnException::VelkarnException(ErrorCode code)
    : errorCode_(code), httpStatus_(ConvertErrorCodeToHttpStatus(code))
{
}

VelkarnException::VelkarnException(ErrorCode code, const std::string& details, bool log)
    : errorCode_(code),
      httpStatus_(ConvertErrorCodeToHttpStatus(code)),
      details_(std::make_shared<const std::string>(details))
{
  if (log)
  {
    LOG(ERROR) << What() << ": " << details;
  }
}

const char* VelkarnException::What() const
{
  return EnumerationToString(errorCode_);
}

const char* VelkarnException::GetDetails() const
{
  // Without details, a static empty literal is returned, so callers always get a valid pointer.
  return details_ ? details_->c_str() : "";
}
}  // namespace Velkarn
