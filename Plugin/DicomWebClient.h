#pragma once

#include "Plugin/MultipartBody.h"
#include "Plugin/TransferClientBase.h"

#include <map>
#include <set>
#include <string>

// Uploads a whole batch in one STOW-RS request (multipart/related) to
// "<root>/studies", then checks that the Referenced SOP Sequence of the
// answer acknowledges every SOP Instance UID added.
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

private:
  MultipartBody body_;
  std::set<std::string> sentInstances_;
};
