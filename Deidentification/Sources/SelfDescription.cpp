/*
 * Records in a dataset that it was de-identified, and how. GetMethodCodes lists the profile code
 * followed by one code per option that is set, in a fixed order. WriteSelfDescription writes their
 * meanings as the method text, the same codes as items of the code sequence, and the temporal flag
 * from GetTemporalInformation.
 */
#include "Deidentification/Sources/SelfDescription.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmsr/codes/dcm.h>

#include <string>
#include <vector>

namespace Deidentification
{
namespace
{
std::vector<DSRBasicCodedEntry> GetMethodCodes(const Settings& settings)
{
  std::vector<DSRBasicCodedEntry> codes = {CODE_DCM_BasicApplicationConfidentialityProfile};
  if (settings.retainLongitudinalFullDates)
  {
    codes.push_back(CODE_DCM_RetainLongitudinalTemporalInformationFullDatesOption);
  }
  if (settings.retainLongitudinalModifiedDates)
  {
    codes.push_back(CODE_DCM_RetainLongitudinalTemporalInformationModifiedDatesOption);
  }
  if (settings.retainPatientCharacteristics)
  {
    codes.push_back(CODE_DCM_RetainPatientCharacteristicsOption);
  }
  if (settings.retainDeviceIdentity)
  {
    codes.push_back(CODE_DCM_RetainDeviceIdentityOption);
  }
  if (settings.retainInstitutionIdentity)
  {
    codes.push_back(CODE_DCM_RetainInstitutionIdentityOption);
  }
  if (settings.retainUids)
  {
    codes.push_back(CODE_DCM_RetainUIDsOption);
  }
  return codes;
}

const char* GetTemporalInformation(const Settings& settings)
{
  // Full dates take precedence, so REMOVED is written only when neither date option is set.
  if (settings.retainLongitudinalFullDates)
  {
    return "UNMODIFIED";
  }
  return settings.retainLongitudinalModifiedDates ? "MODIFIED" : "REMOVED";
}
}  // namespace

bool WriteSelfDescription(const Settings& settings, DcmDataset& dataset)
{
  const std::vector<DSRBasicCodedEntry> codes = GetMethodCodes(settings);
  std::string method;
  for (const DSRBasicCodedEntry& code : codes)
  {
    // Meanings are joined with backslashes in the order of the codes: with RetainUids alone, this
    // gives the profile's meaning, a backslash, then that option's meaning.
    method += (method.empty() ? "" : "\\") + std::string(code.CodeMeaning.c_str());
  }
  if (dataset.putAndInsertString(DCM_PatientIdentityRemoved, "YES").bad() ||
      dataset.putAndInsertString(DCM_DeidentificationMethod, method.c_str()).bad() ||
      dataset
          .putAndInsertString(DCM_LongitudinalTemporalInformationModified, GetTemporalInformation(settings))
          .bad())
  {
    return false;
  }
  // The old sequence is deleted first so that no item from an earlier, longer list stays behind
  // the new ones.
  dataset.findAndDeleteElement(DCM_DeidentificationMethodCodeSequence);
  for (size_t i = 0; i < codes.size(); i++)
  {
    DcmItem* item = nullptr;
    // Index i creates item i in turn, so the item order matches the method text.
    if (dataset.findOrCreateSequenceItem(DCM_DeidentificationMethodCodeSequence, item, static_cast<long>(i))
            .bad() ||
        item->putAndInsertString(DCM_CodeValue, codes[i].CodeValue.c_str()).bad() ||
        item->putAndInsertString(DCM_CodingSchemeDesignator, codes[i].CodingSchemeDesignator.c_str()).bad() ||
        item->putAndInsertString(DCM_CodeMeaning, codes[i].CodeMeaning.c_str()).bad())
    {
      return false;
    }
  }
  return true;
}
}  // namespace Deidentification
