/*
 * Applies the ActionTable to each element of an item: removing it, emptying it, writing a dummy,
 * replacing UIDs with keyed pseudonyms, or keeping it with its dates moved back. Clean computes
 * the patient pseudonym once, passes every element to CleanElement and deletes the ones it
 * rejects. Sequence elements recurse through CleanSequenceItems into Clean, so each nested item
 * takes its pseudonym from its own Patient ID.
 */
#include "Deidentification/Sources/ItemCleaner.h"

#include "Deidentification/Sources/DateShift.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <string>
#include <vector>

namespace Deidentification
{
namespace
{
std::string GetString(DcmItem& item, const DcmTagKey& tag)
{
  OFString value;
  // Looks only in this item, not in nested sequences; an absent or unreadable attribute gives an
  // empty string, so MapPatient then hashes an empty ID or issuer.
  if (item.findAndGetOFStringArray(tag, value, OFFalse).bad())
  {
    return "";
  }
  return value.c_str();
}

std::vector<std::string> GetValues(DcmElement& element)
{
  std::vector<std::string> values;
  const unsigned long count = element.getVM();
  for (unsigned long i = 0; i < count; i++)
  {
    OFString value;
    // Values come back normalised; reading stops at the first value that fails, so any later
    // values are dropped.
    if (element.getOFString(value, i, OFTrue).bad())
    {
      break;
    }
    values.push_back(value.c_str());
  }
  return values;
}

bool PutValues(DcmElement& element, const std::vector<std::string>& values)
{
  std::string joined;
  for (size_t i = 0; i < values.size(); i++)
  {
    // The backslash separates the values of a multi-valued element; an empty list writes an empty
    // value.
    joined += (i == 0 ? "" : "\\") + values[i];
  }
  return element.putOFStringArray(joined.c_str()).good();
}

// A value of the element's VR that says nothing; empty for binary VRs, whose
// dummy would have to be invented for each attribute.
const char* GetDummyValue(DcmEVR vr)
{
  switch (vr)
  {
    case EVR_DA:
      return "19000101";
    case EVR_DT:
      return "19000101000000";
    case EVR_TM:
      return "000000";
    case EVR_AS:
      return "000Y";
    case EVR_DS:
    case EVR_IS:
    case EVR_US:
    case EVR_SS:
    case EVR_UL:
    case EVR_SL:
    case EVR_FL:
    case EVR_FD:
    case EVR_SV:
    case EVR_UV:
      return "0";
    case EVR_AE:
    case EVR_CS:
    case EVR_LO:
    case EVR_LT:
    case EVR_PN:
    case EVR_SH:
    case EVR_ST:
    case EVR_UC:
    case EVR_UT:
      return "ANONYMIZED";
    default:
      return nullptr;
  }
}

bool IsSequence(const DcmElement& element)
{
  return const_cast<DcmElement&>(element).ident() == EVR_SQ;
}
}  // namespace

void ItemCleaner::Clean(DcmItem& item) const
{
  std::string patientPseudonym;
  // Without either attribute no hash is computed; when only the name is present, the pseudonym
  // comes from an empty Patient ID.
  if (item.tagExists(DCM_PatientID) || item.tagExists(DCM_PatientName))
  {
    patientPseudonym =
        pseudonyms_.MapPatient(GetString(item, DCM_PatientID), GetString(item, DCM_IssuerOfPatientID));
  }

  // The index advances only for kept elements, because removing one shifts the next into the same
  // position. Removed elements, and null ones, are freed here.
  for (unsigned long index = 0; index < item.card();)
  {
    DcmElement* element = item.getElement(index);
    if (element != nullptr && CleanElement(*element, patientPseudonym))
    {
      index++;
    }
    else
    {
      delete item.remove(index);
    }
  }
}

bool ItemCleaner::CleanElement(DcmElement& element, const std::string& patientPseudonym) const
{
  const DcmTag& tag = element.getTag();
  const uint16_t group = tag.getGroup();
  const uint16_t number = tag.getElement();
  if (number == 0x0000)
  {
    // Group lengths would be stale once values change; DCMTK writes none.
    return false;
  }
  if (tag == DCM_PatientID || tag == DCM_PatientName)
  {
    return element.putString(patientPseudonym.c_str()).good();
  }

  const bool sequence = IsSequence(element);
  switch (table_.Find(group, number))
  {
    case Action::Remove:
      return false;
    case Action::Empty:
      element.clear();
      return true;
    case Action::Dummy:
    {
      if (element.ident() == EVR_UI)
      {
        return MapUids(element);
      }
      // A sequence under Dummy is cleared with no value put back, and so is a binary VR, for which
      // GetDummyValue gives nullptr.
      const char* dummy = sequence ? nullptr : GetDummyValue(element.ident());
      element.clear();
      return dummy == nullptr || element.putString(dummy).good();
    }
    case Action::NewUid:
      if (sequence)
      {
        // Under NewUid a sequence is kept and its items are cleaned, so the elements inside it
        // follow their own actions.
        CleanSequenceItems(element);
        return true;
      }
      // A UID action on a value that is not a UID has nothing to map safely.
      return element.ident() == EVR_UI && MapUids(element);
    case Action::Keep:
      if (sequence)
      {
        CleanSequenceItems(element);
      }
      else if (dateShiftDays_ != 0 && (element.ident() == EVR_DA || element.ident() == EVR_DT))
      {
        ShiftDates(element);
      }
      return true;
  }
  // Any action not handled above removes the element.
  return false;
}

void ItemCleaner::CleanSequenceItems(DcmElement& sequence) const
{
  DcmSequenceOfItems& items = static_cast<DcmSequenceOfItems&>(sequence);
  for (unsigned long i = 0; i < items.card(); i++)
  {
    Clean(*items.getItem(i));
  }
}

bool ItemCleaner::MapUids(DcmElement& element) const
{
  std::vector<std::string> values = GetValues(element);
  for (std::string& value : values)
  {
    // Each value of a multi-valued UID element is mapped on its own, so their order and count are
    // kept.
    value = pseudonyms_.MapUid(value);
  }
  return PutValues(element, values);
}

void ItemCleaner::ShiftDates(DcmElement& element) const
{
  std::vector<std::string> values = GetValues(element);
  for (std::string& value : values)
  {
    const std::string original = TrimValue(value);
    const bool shifted = (element.ident() == EVR_DA) ? ShiftDate(original, dateShiftDays_, value)
                                                     : ShiftDateTime(original, dateShiftDays_, value);
    // The whole element is emptied, not just this value, including the values already shifted.
    if (!shifted)
    {
      // A date that cannot be moved cannot be kept either.
      element.clear();
      return;
    }
  }
  if (!PutValues(element, values))
  {
    element.clear();
  }
}
}  // namespace Deidentification
