/*
 * Maps plug-in error codes to fixed messages and HTTP statuses by casting them to the framework's
 * error enumeration, which shares their numbering.
 */
#include "Host/Sources/HostException.h"

#include "VelkarnFramework/Sources/Enumerations.h"

namespace VelkarnHost
{
std::string HostException::Describe() const
{
  std::string text = DescribeErrorCode(code_);
  // Without details, the fixed message stands alone, with no trailing colon.
  if (!details_.empty())
  {
    text += ": " + details_;
  }
  return text;
}

const char* DescribeErrorCode(VelkarnPluginErrorCode code)
{
  return Velkarn::EnumerationToString(static_cast<Velkarn::ErrorCode>(code));
}

uint16_t ErrorCodeToHttpStatus(VelkarnPluginErrorCode code)
{
  return static_cast<uint16_t>(Velkarn::ConvertErrorCodeToHttpStatus(static_cast<Velkarn::ErrorCode>(code)));
}
}  // namespace VelkarnHost
