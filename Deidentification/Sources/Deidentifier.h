#pragma once

#include "Deidentification/Sources/ActionTable.h"
#include "Deidentification/Sources/Pseudonyms.h"
#include "Deidentification/Sources/Settings.h"

#include <cstddef>
#include <string>

namespace Deidentification
{
// The reasons for which an instance is refused (Result::refusal).
extern const char* const REFUSAL_UNPARSABLE;             // "cannot be parsed as DICOM"
extern const char* const REFUSAL_NO_IDENTIFIERS;         // no SOP Class or SOP Instance UID
extern const char* const REFUSAL_BURNED_IN_TEXT;         // "may hold identifying text in its pixels"
extern const char* const REFUSAL_ENCAPSULATED_DOCUMENT;  // PDF, CDA, 3D model...
extern const char* const REFUSAL_STRUCTURED_CONTENT;     // a Content Sequence (structured report)
extern const char* const REFUSAL_UNWRITABLE;             // the result could not be made (DCMTK, memory)

// What Apply gives: either the de-identified instance, or why there is none.
struct [[nodiscard]] Result
{
  std::string dicom;           // the de-identified Part-10 file; empty when refused
  std::string sopInstanceUid;  // its SOP Instance UID (the pseudonym unless UIDs are retained)
  std::string refusal;         // empty on success; otherwise one of the REFUSAL_ texts

  bool IsRefused() const { return !refusal.empty(); }
};

// De-identifies DICOM instances with the Basic Application Level
// Confidentiality Profile of Data/deidentification-actions.tsv, the options of
// its Settings and keyed pseudonyms (see Pseudonyms). Built once per choice of
// settings, then immutable: Apply and MapUid may be called from any number of
// threads at once.
class Deidentifier
{
public:
  // Throws std::invalid_argument when both date options are set.
  explicit Deidentifier(const Settings& settings);

  // De-identifies the "size" bytes at "dicom" (a Part-10 file or a bare
  // dataset), one instance in memory at a time. Never throws on any input:
  // an instance is either fully de-identified or refused.
  Result Apply(const void* dicom, size_t size) const;

  // The pseudonym of one UID (what Apply writes for it).
  std::string MapUid(const std::string& uid) const { return pseudonyms_.MapUid(uid); }

  const Settings& GetSettings() const { return settings_; }

private:
  Result ApplyOrThrow(const void* dicom, size_t size) const;

  Settings settings_;
  ActionTable table_;
  Pseudonyms pseudonyms_;
};
}  // namespace Deidentification
