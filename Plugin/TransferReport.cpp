#include "Plugin/TransferReport.h"

#include "Plugin/TransportFailureText.h"

bool TransferReport::IsTransientHttpStatus(uint16_t httpStatus)
{
  return httpStatus == 0 || httpStatus >= 500 || httpStatus == 408 || httpStatus == 429 ||
         httpStatus == 401 || httpStatus == 403;
}

std::string TransferReport::DescribeHttpFailure(uint16_t httpStatus,
                                                VelkarnPluginHttpFailure transportFailure)
{
  if (httpStatus != 0)
  {
    return "HTTP status " + std::to_string(httpStatus);
  }

  // The leading words stay as they were before the host could say why: the
  // reason is read by whatever watches the log and the failure list.
  const std::string why = DescribeTransportFailure(transportFailure);
  return why.empty() ? "no answer from the destination" : "no answer from the destination: " + why;
}

void TransferReport::ReportHttpFailure(uint16_t httpStatus, VelkarnPluginHttpFailure transportFailure)
{
  if (transportFailure == VelkarnPluginHttpFailure_Cancelled)
  {
    SetCancelled();
  }
  if (IsTransientHttpStatus(httpStatus))
  {
    SetUnreachable(DescribeHttpFailure(httpStatus, transportFailure));
  }
  else
  {
    RefuseBatch(DescribeHttpFailure(httpStatus, transportFailure));
  }
}

void TransferReport::SetUnreachable(const std::string& reason)
{
  if (!unreachable_)
  {
    unreachable_ = true;
    reason_ = reason;
  }
}

void TransferReport::RefuseBatch(const std::string& reason)
{
  if (!batchRefused_ && !unreachable_)
  {
    batchRefused_ = true;
    reason_ = reason;
  }
}

void TransferReport::RefuseInstance(const std::string& sopInstanceUid, const std::string& reason)
{
  refusedInstances_.emplace(sopInstanceUid, reason);
}

bool TransferReport::MayHaveBeenStored(uint16_t httpStatus, VelkarnPluginHttpFailure transportFailure)
{
  if (httpStatus == 0)
  {
    // The failures before the request could leave (no such name, nothing
    // listening, an untrusted certificate, the proxy) delivered nothing.
    switch (transportFailure)
    {
      case VelkarnPluginHttpFailure_TimedOut:
      case VelkarnPluginHttpFailure_ConnectionLost:
      case VelkarnPluginHttpFailure_AnswerTooLarge:
      case VelkarnPluginHttpFailure_Other:
      case VelkarnPluginHttpFailure_None:  // A host too old to tell
        return true;
      default:
        return false;
    }
  }
  return httpStatus == 500 || httpStatus == 502 || httpStatus == 504;
}
