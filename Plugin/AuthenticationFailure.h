#pragma once

#include "Sdk/VelkarnPluginSdk.h"

#include <cstdint>
#include <string>

class TransferReport;

// Why a request could not be authenticated before it was even sent: the
// token endpoint refused or could not be reached, or the client certificate
// could not be handed to the host. "reason" is one sentence for the
// administrator, made of fixed texts and statuses only: never a token, a
// secret or a URL.
struct AuthenticationFailure
{
  std::string reason;       // empty: no failure
  bool transient = false;   // worth trying again later (TransferReport::IsTransientHttpStatus)
  bool cancelled = false;   // the token request was cancelled
  uint16_t httpStatus = 0;  // of the token endpoint; 0 when it did not answer

  bool IsFailure() const { return !reason.empty() || cancelled; }

  // Records the failure in "report": a cancellation, an unreachable
  // destination (transient) or a refused batch.
  void ReportTo(TransferReport& report) const;
};
