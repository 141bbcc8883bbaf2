/*
 * Maps STOW-RS status codes to text. A fixed table of code ranges, searched in order, gives the
 * meaning of a failure reason, with a generic sentence as fallback. A list of three exact codes
 * decides which values count as warnings.
 */
#include "Plugin/StowFailureReasons.h"

#include <cstdio>

const char* const STOW_ALREADY_HELD_REASON =
    "the destination already holds another instance with this SOP Instance UID";

namespace
{
// A range of codes that share one meaning ("first" and "last" included).
struct ReasonRange
{
  uint16_t first;
  uint16_t last;
  const char* meaning;
};

// Ordered from the most specific: the first range that holds a code wins.
const ReasonRange REASONS[] = {
    {0x0110, 0x0110, "the destination could not process the instance"},
    {0x0111, 0x0111, STOW_ALREADY_HELD_REASON},
    {0x0117, 0x0117, "the destination found the instance invalid"},
    {0x0119, 0x0119, "the SOP class of the instance contradicts its SOP Instance UID at the destination"},
    {0x0122, 0x0122, "the destination does not support the SOP class"},
    {0x0124, 0x0124, "not authorised"},
    {0x0210, 0x0210, "the destination received the instance twice at once"},
    {0x0211, 0x0211, "the destination did not recognise the operation"},
    {0x0212, 0x0212, "the destination found an argument of the wrong type"},
    {0x0213, 0x0213, "the destination is short of resources"},
    {0xA700, 0xA7FF, "the destination is out of resources"},
    {0xA900, 0xA9FF, "the destination refused the SOP class"},
    {0xC122, 0xC122, "the destination does not support the transfer syntax"},
    {0xC000, 0xCFFF, "the destination cannot understand the instance"},
};

// Exact codes only: 0xB001 is not a warning.
const uint16_t WARNINGS[] = {0xB000, 0xB006, 0xB007};
}  // namespace

bool IsStowWarning(uint16_t code)
{
  for (uint16_t warning : WARNINGS)
  {
    if (code == warning)
    {
      return true;
    }
  }
  return false;
}

std::string DescribeStowFailureReason(uint16_t code)
{
  // A code in no range, such as 0x0272, keeps this sentence.
  const char* meaning = "the destination refused the instance";
  for (const ReasonRange& range : REASONS)
  {
    // 0xC122 matches its own entry before reaching the 0xC000–0xCFFF range. 0xC123 falls in that
    // range and reads "the destination cannot understand the instance".
    if (code >= range.first && code <= range.last)
    {
      meaning = range.meaning;
      break;
    }
  }

  // "0x" plus four hex digits and the terminator take 7 bytes, and a 16-bit code never needs more
  // digits. For example, 0xa700 prints as "0xA700".
  char value[8];
  std::snprintf(value, sizeof(value), "0x%04X", static_cast<unsigned int>(code));
  return std::string(meaning) + " (STOW-RS failure reason " + value + ")";
}
