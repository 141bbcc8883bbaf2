#pragma once

#include "Sdk/VelkarnPluginSdk.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>

// What a transfer client learnt about the outcome of its batch, beyond the
// yes or no of Execute(): whether the destination could not be reached at
// all (the batch may be tried again later, unchanged), and which instances
// it refused, with a reason, where the protocol says which.
//
// Filled by the client on the thread that uses it; read by the batch once
// the client has executed.
class TransferReport
{
public:
  // True for the answers that say "not now" rather than "not this": no answer
  // at all (status 0: no connection, TLS failure, timeout), a server error
  // (5xx), 408 Request Timeout, 429 Too Many Requests, and 401/403 (a
  // credential that a proxy or the destination refuses for a while, as during
  // a maintenance or a rotation of keys). Pure.
  static bool IsTransientHttpStatus(uint16_t httpStatus);

  // The reason shown for a failed request: "HTTP status N" when the
  // destination answered; when nothing answered (status 0), "no answer from
  // the destination" followed by why, if the host said so ("no answer from
  // the destination: the connection was refused"; Plugin/TransportFailureText.h).
  // "transportFailure" is the request's HttpClient::GetTransportFailure(),
  // which the client reads on the thread that made the request. Pure.
  static std::string DescribeHttpFailure(uint16_t httpStatus, VelkarnPluginHttpFailure transportFailure);

  // Records a request of this batch that failed with "httpStatus" (0 when
  // nothing answered, then "transportFailure" says why): a transient status
  // marks the destination as unreachable, any other refuses the whole batch;
  // a cancelled request also marks the batch as cancelled.
  void ReportHttpFailure(uint16_t httpStatus, VelkarnPluginHttpFailure transportFailure);

  // The destination could not be reached; nothing can be said of the
  // instances.
  void SetUnreachable(const std::string& reason);

  // The destination answered, and refused the batch without saying which
  // instance was at fault (a 4xx, or an answer of the wrong shape).
  void RefuseBatch(const std::string& reason);

  // The destination refused this one instance.
  void RefuseInstance(const std::string& sopInstanceUid, const std::string& reason);

  // A request of the batch was cancelled (VelkarnPluginHttpFailure_Cancelled):
  // the batch was abandoned, its outcome unknown.
  void SetCancelled() { cancelled_ = true; }

  // The destination asked to wait that long before the next attempt
  // (Retry-After of a 429 or a 503). Zero when it did not say.
  void SetRetryAfter(std::chrono::seconds delay) { retryAfter_ = delay; }
  std::chrono::seconds GetRetryAfter() const { return retryAfter_; }

  // The destination may hold the instance now: it acknowledged it, or it
  // was in a request whose answer was lost (no answer, 500, 502, 504).
  void MarkPossiblyStored(const std::string& sopInstanceUid) { possiblyStored_.insert(sopInstanceUid); }
  const std::set<std::string>& GetPossiblyStored() const { return possiblyStored_; }

  // Refused because the destination already holds an instance with that UID
  // (also in GetRefusedInstances()): the batch decides whether it was this
  // very instance, sent in an earlier attempt.
  void MarkAlreadyHeld(const std::string& sopInstanceUid) { alreadyHeld_.insert(sopInstanceUid); }
  const std::set<std::string>& GetAlreadyHeld() const { return alreadyHeld_; }

  // Whether a failed request with that status may have been carried out all
  // the same, its answer lost on the way: no answer at all (but a
  // cancellation), or a server or gateway that failed after receiving it.
  static bool MayHaveBeenStored(uint16_t httpStatus, VelkarnPluginHttpFailure transportFailure);

  bool IsUnreachable() const { return unreachable_; }
  bool IsCancelled() const { return cancelled_; }
  bool IsBatchRefused() const { return batchRefused_; }

  // The reason of the unreachable destination or of the refused batch.
  const std::string& GetReason() const { return reason_; }

  // SOP Instance UID -> reason.
  const std::map<std::string, std::string>& GetRefusedInstances() const { return refusedInstances_; }

private:
  bool unreachable_ = false;
  bool cancelled_ = false;
  bool batchRefused_ = false;
  std::string reason_;
  std::map<std::string, std::string> refusedInstances_;
  std::chrono::seconds retryAfter_{0};
  std::set<std::string> possiblyStored_;
  std::set<std::string> alreadyHeld_;
};
