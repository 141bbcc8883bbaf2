/*
 * Maps option names to Settings members and gives a short fingerprint of a key.
 */
#include "Deidentification/Sources/Settings.h"

#include <openssl/sha.h>

namespace Deidentification
{
const std::array<OptionName, 6> OPTION_NAMES = {{
    {"RetainUids", &Settings::retainUids},
    {"RetainDeviceIdentity", &Settings::retainDeviceIdentity},
    {"RetainInstitutionIdentity", &Settings::retainInstitutionIdentity},
    {"RetainPatientCharacteristics", &Settings::retainPatientCharacteristics},
    {"RetainLongitudinalFullDates", &Settings::retainLongitudinalFullDates},
    {"RetainLongitudinalModifiedDates", &Settings::retainLongitudinalModifiedDates},
}};

bool Settings::*FindOption(const std::string& name)
{
  for (const OptionName& option : OPTION_NAMES)
  {
    // The match is exact and case-sensitive, so "retainUids" finds nothing.
    if (name == option.name)
    {
      return option.member;
    }
  }
  // This is a null pointer to member, which the caller tests before using it.
  return nullptr;
}

std::string MakeKeyFingerprint(const Key& key)
{
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(key.data(), key.size(), digest);
  static const char HEX[] = "0123456789abcdef";
  std::string fingerprint;
  // Only the first 8 of the 32 digest bytes are used, two digits each with the high nibble first:
  // a byte 0xA7 gives "a7".
  for (size_t i = 0; i < 8; i++)
  {
    fingerprint += HEX[digest[i] >> 4];
    fingerprint += HEX[digest[i] & 0x0f];
  }
  return fingerprint;
}
}  // namespace Deidentification
