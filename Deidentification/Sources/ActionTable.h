#pragma once

#include "Deidentification/Sources/Settings.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Deidentification
{
// What happens to one attribute.
enum class Action
{
  Keep,    // kept (a sequence is still walked; with modified dates, DA and DT are shifted)
  Remove,  // removed
  Empty,   // kept with a zero-length value (a sequence without items)
  Dummy,   // a dummy value of its VR (a sequence without items)
  NewUid   // its UIDs become their keyed pseudonyms (a sequence is walked)
};

// The columns of Data/deidentification-actions.tsv after Tag, Name and
// StandardIOD, in their order there (the generator checks the header).
enum Column
{
  Column_Basic,
  Column_RetainSafePrivate,
  Column_RetainUids,
  Column_RetainDeviceIdentity,
  Column_RetainInstitutionIdentity,
  Column_RetainPatientCharacteristics,
  Column_RetainLongitudinalFullDates,
  Column_RetainLongitudinalModifiedDates,
  Column_CleanDescriptors,
  Column_CleanStructuredContent,
  Column_CleanGraphics,
  Column_Count
};

// One row of the table as generated from the data file.
struct ActionTableRow
{
  uint32_t tag;   // group << 16 | element; the digits written x in the file are 0
  uint32_t mask;  // the bits of "tag" that must match
  const char* name;
  const char* actions[Column_Count];  // "X", "X/Z/U*", ... or "" (no change)
};

// The rows generated from the data file, in its order.
extern const std::vector<ActionTableRow> ACTION_TABLE_ROWS;

// The action of every listed attribute under one choice of options. Built
// once, then read only: safe to share between threads.
//
// Combined codes take the choice that keeps an instance valid whatever its
// IOD: X/Z gives Empty, X/D, Z/D and X/Z/D give Dummy, X/Z/U* gives NewUid.
// An option's K keeps the attribute. An option's C is honoured only for the
// modified-dates option (dates are shifted); the other C need judgement about
// free text, so those rows keep their Basic action. Throws std::logic_error on
// a code it does not know.
class ActionTable
{
public:
  explicit ActionTable(const Settings& settings);

  // The action for (group, element); Keep when the table does not list it.
  // Private (odd) groups are removed, and so is every attribute of an overlay
  // (60xx) or curve (50xx) group whose data is removed: an overlay without
  // its data is not a valid overlay.
  Action Find(uint16_t group, uint16_t element) const;

private:
  struct MaskedRow
  {
    uint32_t tag;
    uint32_t mask;
    Action action;
  };

  std::unordered_map<uint32_t, Action> exactRows_;
  std::vector<MaskedRow> maskedRows_;
  Action privateAction_ = Action::Remove;
  bool overlayDataRemoved_ = false;
};
}  // namespace Deidentification
