#pragma once

#include "Sdk/VelkarnPluginSdk.h"

#include <string>

namespace VelkarnHost
{
// The host's failure: an error code with the same numbering as the plug-in
// interface, and optional details for the log and the error body.
class HostException
{
public:
  explicit HostException(VelkarnPluginErrorCode code) : code_(code) {}
  HostException(VelkarnPluginErrorCode code, const std::string& details) : code_(code), details_(details) {}

  VelkarnPluginErrorCode GetErrorCode() const { return code_; }
  const std::string& GetDetails() const { return details_; }

  // The fixed message of the code, followed by the details when present.
  std::string Describe() const;

private:
  VelkarnPluginErrorCode code_;
  std::string details_;
};

// The fixed message and the HTTP status of an error code.
const char* DescribeErrorCode(VelkarnPluginErrorCode code);
uint16_t ErrorCodeToHttpStatus(VelkarnPluginErrorCode code);
}  // namespace VelkarnHost
