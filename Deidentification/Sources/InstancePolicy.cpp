#include "Deidentification/Sources/InstancePolicy.h"

#include "Deidentification/Sources/Deidentifier.h"
#include "Deidentification/Sources/Pseudonyms.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

namespace Deidentification
{
namespace
{
const char* const COMMONLY_BURNED_IN_CLASSES[] = {
    "1.2.840.10008.5.1.4.1.1.6.1",  // Ultrasound Image
    "1.2.840.10008.5.1.4.1.1.6.2",  // Enhanced US Volume
    "1.2.840.10008.5.1.4.1.1.3.1",  // Ultrasound Multi-frame Image
    "1.2.840.10008.5.1.4.1.1.6",    // Ultrasound Image (retired)
    "1.2.840.10008.5.1.4.1.1.3",    // Ultrasound Multi-frame Image (retired)
    "1.2.840.10008.5.1.4.1.1.7",    // Secondary Capture Image
    "1.2.840.10008.5.1.4.1.1.7.1",  // Multi-frame Single Bit Secondary Capture
    "1.2.840.10008.5.1.4.1.1.7.2",  // Multi-frame Grayscale Byte Secondary Capture
    "1.2.840.10008.5.1.4.1.1.7.3",  // Multi-frame Grayscale Word Secondary Capture
    "1.2.840.10008.5.1.4.1.1.7.4",  // Multi-frame True Color Secondary Capture
};
// Every visible-light class: endoscopy, microscopy, photography, ophthalmic
// photography, whole-slide imaging, and their video forms.
const std::string VISIBLE_LIGHT_PREFIX = "1.2.840.10008.5.1.4.1.1.77.1.";
const std::string ENCAPSULATED_DOCUMENT_PREFIX = "1.2.840.10008.5.1.4.1.1.104.";

bool StartsWith(const std::string& text, const std::string& prefix)
{
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string GetString(DcmDataset& dataset, const DcmTagKey& tag)
{
  OFString value;
  dataset.findAndGetOFString(tag, value);
  return TrimValue(value.c_str());
}
}  // namespace

bool IsCommonlyBurnedIn(const std::string& sopClassUid)
{
  for (const char* uid : COMMONLY_BURNED_IN_CLASSES)
  {
    if (sopClassUid == uid)
    {
      return true;
    }
  }
  return StartsWith(sopClassUid, VISIBLE_LIGHT_PREFIX);
}

std::string FindRefusal(DcmDataset& dataset, bool sendPossiblyBurnedIn)
{
  const std::string sopClassUid = GetString(dataset, DCM_SOPClassUID);
  if (StartsWith(sopClassUid, ENCAPSULATED_DOCUMENT_PREFIX) || dataset.tagExists(DCM_EncapsulatedDocument))
  {
    return REFUSAL_ENCAPSULATED_DOCUMENT;
  }
  if (dataset.tagExists(DCM_ContentSequence))
  {
    return REFUSAL_STRUCTURED_CONTENT;
  }
  const std::string burnedIn = GetString(dataset, DCM_BurnedInAnnotation);
  if (!sendPossiblyBurnedIn && (burnedIn == "YES" || (IsCommonlyBurnedIn(sopClassUid) && burnedIn != "NO")))
  {
    return REFUSAL_BURNED_IN_TEXT;
  }
  return "";
}
}  // namespace Deidentification
