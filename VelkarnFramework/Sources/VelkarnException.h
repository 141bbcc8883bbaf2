#pragma once

#include "VelkarnFramework/Sources/Enumerations.h"

#include <memory>
#include <string>

namespace Velkarn
{
// The one exception type of the plug-in. It carries an error code whose
// message and HTTP status are fixed. Details, when given with the log flag,
// are written to the log once, when the exception is built; they never reach
// a REST client.
class VelkarnException
{
public:
  explicit VelkarnException(ErrorCode code);

  // With log true, writes one error line: the code's message, ": ", details.
  VelkarnException(ErrorCode code, const std::string& details, bool log);

  ErrorCode GetErrorCode() const { return errorCode_; }
  HttpStatus GetHttpStatus() const { return httpStatus_; }

  // The message of the code (static text).
  const char* What() const;

  bool HasDetails() const { return details_ != nullptr; }

  // Empty text when there are no details.
  const char* GetDetails() const;

private:
  ErrorCode errorCode_;
  HttpStatus httpStatus_;
  std::shared_ptr<const std::string> details_;  // shared: copies of an exception stay cheap
};
}  // namespace Velkarn
