#include "Deidentification/Sources/ActionTable.h"

#include <gtest/gtest.h>

#include <string>

using namespace Deidentification;

TEST(ActionTableTest, HoldsEveryRowOfTheDataFile)
{
  EXPECT_EQ(ACTION_TABLE_ROWS.size(), 621u);
  const ActionTableRow& first = ACTION_TABLE_ROWS.front();
  EXPECT_EQ(first.tag, 0x00001000u);
  EXPECT_EQ(std::string(first.name), "Affected SOP Instance UID");
  EXPECT_EQ(std::string(first.actions[Column_Basic]), "X");
  EXPECT_EQ(std::string(first.actions[Column_RetainUids]), "K");
}

TEST(ActionTableTest, ResolvesUnderEveryChoiceOfOptions)
{
  // Every combination of the offered options, except the two date options
  // together: an unknown code anywhere in the table would throw.
  for (unsigned bits = 0; bits < 64; bits++)
  {
    Settings settings;
    settings.retainUids = bits & 1;
    settings.retainDeviceIdentity = bits & 2;
    settings.retainInstitutionIdentity = bits & 4;
    settings.retainPatientCharacteristics = bits & 8;
    settings.retainLongitudinalFullDates = bits & 16;
    settings.retainLongitudinalModifiedDates = (bits & 32) && !(bits & 16);
    EXPECT_NO_THROW(ActionTable{settings}) << bits;
  }
}

TEST(ActionTableTest, MatchesRangesAndPrivateGroups)
{
  const ActionTable table{Settings()};
  const struct
  {
    uint16_t group;
    uint16_t element;
    Action expected;
  } cases[] = {
      {0x0008, 0x0018, Action::NewUid},  // SOP Instance UID
      {0x0008, 0x1140, Action::NewUid},  // Referenced Image Sequence, X/Z/U*
      {0x0008, 0x0016, Action::Keep},    // SOP Class UID, not listed
      {0x0010, 0x0030, Action::Empty},   // Patient's Birth Date, Z
      {0x0008, 0x0080, Action::Dummy},   // Institution Name, X/Z/D
      {0x0040, 0xA730, Action::Dummy},   // Content Sequence, D
      {0x5012, 0x0005, Action::Remove},  // a curve
      {0x601E, 0x3000, Action::Remove},  // overlay data
      {0x6000, 0x0050, Action::Remove},  // overlay origin, with its data
      {0x0029, 0x1010, Action::Remove},  // private
      {0x0009, 0x0010, Action::Remove},  // private creator
  };
  for (const auto& testCase : cases)
  {
    EXPECT_EQ(table.Find(testCase.group, testCase.element), testCase.expected)
        << std::hex << testCase.group << "," << testCase.element;
  }
}
