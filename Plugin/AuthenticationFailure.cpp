#include "Plugin/AuthenticationFailure.h"

#include "Plugin/TransferReport.h"

void AuthenticationFailure::ReportTo(TransferReport& report) const
{
  if (cancelled)
  {
    report.ReportHttpFailure(0, VelkarnPluginHttpFailure_Cancelled);
  }
  else if (transient)
  {
    report.SetUnreachable(reason);
  }
  else
  {
    report.RefuseBatch(reason);
  }
}
