#include "Plugin/TransferReport.h"

bool TransferReport::IsTransientHttpStatus(uint16_t httpStatus)
{
  return httpStatus == 0 || httpStatus >= 500 || httpStatus == 408 || httpStatus == 429 ||
         httpStatus == 401 || httpStatus == 403;
}

std::string TransferReport::DescribeHttpFailure(uint16_t httpStatus)
{
  return httpStatus == 0 ? "no answer from the destination" : "HTTP status " + std::to_string(httpStatus);
}

void TransferReport::ReportHttpFailure(uint16_t httpStatus)
{
  if (IsTransientHttpStatus(httpStatus))
  {
    SetUnreachable(DescribeHttpFailure(httpStatus));
  }
  else
  {
    RefuseBatch(DescribeHttpFailure(httpStatus));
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
