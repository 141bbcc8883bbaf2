/*
 * Checks the option table against the Settings type and checks the key fingerprint against a known
 * SHA-256 prefix.
 */
#include "Deidentification/Sources/Settings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace Deidentification;

TEST(SettingsTest, EveryOptionHasItsOwnNameAndMember)
{
  std::set<std::string> names;
  Settings allSet;
  // Each option asserts that its member is still false and then sets it to true, so two options
  // sharing one member would fail on the second one.
  for (const OptionName& option : OPTION_NAMES)
  {
    names.insert(option.name);
    EXPECT_FALSE(allSet.*option.member) << option.name << " shares its member";
    allSet.*option.member = true;
    EXPECT_EQ(FindOption(option.name), option.member);
  }
  EXPECT_EQ(names, (std::set<std::string>{"RetainLongitudinalFullDates", "RetainLongitudinalModifiedDates",
                                          "RetainPatientCharacteristics", "RetainDeviceIdentity",
                                          "RetainInstitutionIdentity", "RetainUids"}));
  // FindOption matches exact names only: unknown names, wrong case and the empty string all give
  // nullptr.
  EXPECT_EQ(FindOption("RetainSafePrivate"), nullptr);
  EXPECT_EQ(FindOption("retainuids"), nullptr);
  EXPECT_EQ(FindOption(""), nullptr);
}

TEST(SettingsTest, FingerprintIsTheStartOfTheKeysSha256)
{
  Key key;
  for (size_t i = 0; i < key.size(); i++)
  {
    key[i] = static_cast<uint8_t>(i);
  }
  // python3 -c "import hashlib; print(hashlib.sha256(bytes(range(32))).hexdigest()[:16])"
  EXPECT_EQ(MakeKeyFingerprint(key), "630dcd2966c43366");
  // Flipping one bit of the last byte must change the fingerprint, so the whole key goes into the
  // hash.
  key[31] ^= 1;
  EXPECT_NE(MakeKeyFingerprint(key), "630dcd2966c43366");
}
