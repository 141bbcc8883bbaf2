/*
 * Turns each generated table row into one action for the given Settings and files it under one of
 * three lookups. These are a single action for private attributes, a hash map for exact tags, and
 * an ordered list of masked rows. Find consults them in a fixed order: odd group, exact tag, first
 * matching masked row, the overlay rule, and finally Keep. The table is filled in the constructor
 * and never changes afterwards.
 */
#include "Deidentification/Sources/ActionTable.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace Deidentification
{
const std::vector<ActionTableRow> ACTION_TABLE_ROWS = {
#include "ActionTableRows.inc"
};

namespace
{
// This mask tests only the low bit of the group, meaning odd groups. The row that carries it gives
// the action for every private attribute.
const uint32_t PRIVATE_ROW_MASK = 0x00010000u;
const uint32_t OVERLAY_DATA = 0x60003000u;

Action ResolveBasic(const ActionTableRow& row)
{
  const std::string code = row.actions[Column_Basic];
  if (code == "X")
  {
    return Action::Remove;
  }
  if (code == "Z" || code == "X/Z")
  {
    return Action::Empty;
  }
  if (code == "D" || code == "X/D" || code == "Z/D" || code == "X/Z/D")
  {
    return Action::Dummy;
  }
  if (code == "U" || code == "X/Z/U*")
  {
    return Action::NewUid;
  }
  if (code == "K")
  {
    return Action::Keep;
  }
  throw std::logic_error("no Basic action '" + code + "' for " + row.name);
}

// Only the six options listed below are consulted, so the safe-private and clean columns never
// change the result. For example, a Basic "X" row whose RetainUids code is "K" resolves to Keep
// when retainUids is set. Without retainUids it stays Remove.
Action Resolve(const ActionTableRow& row, const Settings& settings)
{
  const struct
  {
    Column column;
    bool enabled;
  } options[] = {
      {Column_RetainUids, settings.retainUids},
      {Column_RetainDeviceIdentity, settings.retainDeviceIdentity},
      {Column_RetainInstitutionIdentity, settings.retainInstitutionIdentity},
      {Column_RetainPatientCharacteristics, settings.retainPatientCharacteristics},
      {Column_RetainLongitudinalFullDates, settings.retainLongitudinalFullDates},
      {Column_RetainLongitudinalModifiedDates, settings.retainLongitudinalModifiedDates},
  };
  const Action basic = ResolveBasic(row);
  bool kept = false;
  for (const auto& option : options)
  {
    const std::string code = row.actions[option.column];
    // Unknown codes throw only for enabled options. A disabled option or an empty cell is skipped.
    if (!option.enabled || code.empty())
    {
      continue;
    }
    if (code == "K" || (code == "C" && option.column == Column_RetainLongitudinalModifiedDates))
    {
      // A kept date is shifted by the walk when dates are modified.
      kept = true;
    }
    else if (code != "C")
    {
      throw std::logic_error("no option action '" + code + "' for " + row.name);
    }
  }
  return kept ? Action::Keep : basic;
}
}  // namespace

ActionTable::ActionTable(const Settings& settings)
{
  for (const ActionTableRow& row : ACTION_TABLE_ROWS)
  {
    const Action action = Resolve(row, settings);
    // Later rows overwrite earlier ones for the private action and for duplicate exact tags.
    if (row.mask == PRIVATE_ROW_MASK)
    {
      privateAction_ = action;
    }
    else if (row.mask == 0xFFFFFFFFu)
    {
      exactRows_[row.tag] = action;
    }
    else
    {
      maskedRows_.push_back({row.tag, row.mask, action});
      if (row.tag == OVERLAY_DATA)
      {
        // Records whether overlay data is removed, so that Find can remove the rest of an overlay
        // group.
        overlayDataRemoved_ = (action == Action::Remove);
      }
    }
  }
}

Action ActionTable::Find(uint16_t group, uint16_t element) const
{
  // Odd groups return here, before any tag lookup.
  if (group & 1)
  {
    return privateAction_;
  }
  // Group 0x0010 and element 0x0020 give 0x00100020.
  const uint32_t tag = (static_cast<uint32_t>(group) << 16) | element;
  const auto exact = exactRows_.find(tag);
  if (exact != exactRows_.end())
  {
    return exact->second;
  }
  // Masked rows are tried in file order and the first match wins. A row written 60xx,3000 is
  // stored as 0x60003000 with the x bits cleared from its mask, so 0x60023000 matches it.
  for (const MaskedRow& row : maskedRows_)
  {
    if ((tag & row.mask) == row.tag)
    {
      return row.action;
    }
  }
  // Unlisted attributes of any 60xx group follow the overlay data's removal.
  if ((group & 0xFF00) == 0x6000 && overlayDataRemoved_)
  {
    return Action::Remove;
  }
  return Action::Keep;
}
}  // namespace Deidentification
