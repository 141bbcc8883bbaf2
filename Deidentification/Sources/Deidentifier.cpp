/*
 * Takes one DICOM byte buffer and either returns a de-identified copy with its new SOP Instance
 * UID, or a refusal reason. It first parses the buffer and refuses instances without SOP
 * identifiers or ones the instance policy rejects. It then cleans the dataset through the action
 * table and keyed pseudonyms, shifting dates per patient when modified dates are chosen. Finally
 * it appends a self-description and re-encodes the file. The settings are checked once at
 * construction, and Apply does not modify the object.
 */
#include "Deidentification/Sources/Deidentifier.h"

#include "Deidentification/Sources/DicomCodec.h"
#include "Deidentification/Sources/InstancePolicy.h"
#include "Deidentification/Sources/ItemCleaner.h"
#include "Deidentification/Sources/SelfDescription.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <exception>
#include <stdexcept>

namespace Deidentification
{
const char* const REFUSAL_UNPARSABLE = "cannot be parsed as DICOM";
const char* const REFUSAL_NO_IDENTIFIERS = "has no SOP Class UID or no SOP Instance UID";
const char* const REFUSAL_BURNED_IN_TEXT = "may hold identifying text in its pixels";
const char* const REFUSAL_ENCAPSULATED_DOCUMENT =
    "is an encapsulated document, whose content cannot be cleaned";
const char* const REFUSAL_STRUCTURED_CONTENT =
    "is a structured report, whose content sequence would have to be replaced";
const char* const REFUSAL_UNWRITABLE = "could not be de-identified and written";

namespace
{
// Returns a Result whose only set field is the refusal.
Result Refuse(const char* reason)
{
  Result result;
  result.refusal = reason;
  return result;
}

// The status is not checked, and callers treat an empty result as a missing value. Multi-valued
// attributes come back as one string with backslash separators.
std::string GetString(DcmDataset& dataset, const DcmTagKey& tag)
{
  OFString value;
  dataset.findAndGetOFStringArray(tag, value);
  return TrimValue(value.c_str());
}

// Runs in the initialiser list, so no Deidentifier is ever built with both date options set.
const Settings& CheckSettings(const Settings& settings)
{
  if (settings.retainLongitudinalFullDates && settings.retainLongitudinalModifiedDates)
  {
    throw std::invalid_argument("dates can be kept or modified, not both");
  }
  return settings;
}
}  // namespace

Deidentifier::Deidentifier(const Settings& settings)
    : settings_(CheckSettings(settings)), table_(settings), pseudonyms_(settings.key)
{
}

// Any std::exception from parsing, cleaning or writing becomes the unwritable refusal instead of
// escaping.
Result Deidentifier::Apply(const void* dicom, size_t size) const
{
  try
  {
    return ApplyOrThrow(dicom, size);
  }
  catch (const std::exception&)
  {
    return Refuse(REFUSAL_UNWRITABLE);
  }
}

Result Deidentifier::ApplyOrThrow(const void* dicom, size_t size) const
{
  std::unique_ptr<DcmFileFormat> file = ReadDicom(dicom, size);
  if (file == nullptr)
  {
    return Refuse(REFUSAL_UNPARSABLE);
  }
  DcmDataset& dataset = *file->getDataset();
  if (GetString(dataset, DCM_SOPClassUID).empty() || GetString(dataset, DCM_SOPInstanceUID).empty())
  {
    return Refuse(REFUSAL_NO_IDENTIFIERS);
  }
  const std::string refusal = FindRefusal(dataset, settings_.sendPossiblyBurnedIn);
  if (!refusal.empty())
  {
    return Refuse(refusal.c_str());
  }

  // The shift stays 0 unless modified dates are chosen. Otherwise it is derived from the patient
  // ID and issuer, both read before cleaning changes them.
  int dateShiftDays = 0;
  if (settings_.retainLongitudinalModifiedDates)
  {
    dateShiftDays = pseudonyms_.GetDateShiftDays(GetString(dataset, DCM_PatientID),
                                                 GetString(dataset, DCM_IssuerOfPatientID));
  }
  ItemCleaner(table_, pseudonyms_, dateShiftDays).Clean(dataset);

  Result result;
  // Read after cleaning, so it is the pseudonym whenever the table maps the SOP Instance UID to
  // NewUid.
  result.sopInstanceUid = GetString(dataset, DCM_SOPInstanceUID);
  // WriteDicom is skipped if the self-description fails, and either failure gives the same
  // refusal.
  if (!WriteSelfDescription(settings_, dataset) || !WriteDicom(*file, result.dicom))
  {
    return Refuse(REFUSAL_UNWRITABLE);
  }
  return result;
}
}  // namespace Deidentification
