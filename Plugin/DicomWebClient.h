#pragma once

#include "Plugin/MultipartBody.h"
#include "Plugin/TransferClientBase.h"

#include <map>
#include <set>
#include <string>
#include <vector>

// Uploads a whole batch in one STOW-RS request (multipart/related) to
// "<root>/studies", then checks that the Referenced SOP Sequence of the
// answer acknowledges every SOP Instance UID added.
//
// Reading the whole answer (SetReadWholeAnswer, for any DICOMweb server; the
// portal keeps the reading above), the answer may also be XML, and:
// - 200, 202 and 409 give, instance by instance, the Referenced SOP Sequence
//   (sent, warnings included) and the Failed SOP Sequence (refused, with the
//   sentence of its Failure Reason: Plugin/StowFailureReasons.h; a warning
//   there counts as sent; 0x0111 is refused and marked as already held, for
//   the batch to decide); an instance in neither is refused as before;
// - 413 splits the request in halves, each sent on its own, down to one
//   instance, which is then refused as too large;
// - 429 and 503 mark the destination unreachable with the wait that their
//   Retry-After asks for (TransferReport::GetRetryAfter).
// The instances that the destination may hold afterwards are marked in the
// report (TransferReport::MarkPossiblyStored).
class DicomWebClient : public TransferClientBase
{
public:
  // "root" is the DICOMweb root of the destination (trailing slashes are
  // dropped); "headers" are merged into every request, after the protocol's
  // own headers.
  DicomWebClient(const std::string& root, const std::map<std::string, std::string>& headers);

  // GET "<root>/studies?limit=1"; true if the answer is a JSON array, even
  // an empty one, or a 204 (no study).
  bool TestConnection() override;

  void AddDicom(const std::string& sopInstanceUid, const std::string& dicom) override;

  bool Execute() override;

  // One request carries the whole batch: nothing to continue.
  void SetContinueAfterRefusal(bool) override {}

  // Call before the first AddDicom. Off by default.
  void SetReadWholeAnswer(bool value) { readWholeAnswer_ = value; }

private:
  struct Part
  {
    std::string sopInstanceUid;
    std::string dicom;
  };

  // Sends parts_[first, last) in one request, halving it on a 413; false
  // once the batch can go no further (unreachable, cancelled, refused whole).
  bool SendParts(size_t first, size_t last, std::set<std::string>& notAcknowledged);

  // Reads the answer to the request that carried parts_[first, last).
  bool ReadAnswer(const std::string& body, const std::string& contentType,
                  std::set<std::string>& notAcknowledged);

  bool ExecuteReadingWholeAnswer();

  MultipartBody body_;
  std::set<std::string> sentInstances_;
  bool readWholeAnswer_ = false;
  std::vector<Part> parts_;  // reading the whole answer: each request is built from them
};
