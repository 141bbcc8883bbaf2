#pragma once

#include "Deidentification/Sources/ActionTable.h"
#include "Deidentification/Sources/Pseudonyms.h"

class DcmItem;
class DcmElement;

namespace Deidentification
{
// Applies the action table to one dataset and every item of its sequences, at
// any depth. One per instance; not for sharing between threads.
class ItemCleaner
{
public:
  // "dateShiftDays" is 0 unless dates are to be moved back.
  ItemCleaner(const ActionTable& table, const Pseudonyms& pseudonyms, int dateShiftDays)
      : table_(table), pseudonyms_(pseudonyms), dateShiftDays_(dateShiftDays)
  {
  }

  // Cleans "item" in place. Patient ID and Patient's Name become the
  // pseudonym of the Patient ID and Issuer of Patient ID of the same item.
  void Clean(DcmItem& item) const;

private:
  // False when the element must be removed.
  bool CleanElement(DcmElement& element, const std::string& patientPseudonym) const;
  void CleanSequenceItems(DcmElement& sequence) const;
  bool MapUids(DcmElement& element) const;
  void ShiftDates(DcmElement& element) const;

  const ActionTable& table_;
  const Pseudonyms& pseudonyms_;
  int dateShiftDays_;
};
}  // namespace Deidentification
