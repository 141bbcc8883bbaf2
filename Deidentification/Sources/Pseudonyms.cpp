/*
 * Derives pseudonyms from HMAC-SHA-256 of the key and a trimmed original. UIDs, patient identities
 * and per-patient date shifts each hash a differently prefixed text, then reduce the first 128
 * bits to a decimal number or a day count.
 */
#include "Deidentification/Sources/Pseudonyms.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace Deidentification
{
namespace
{
using Uint128 = unsigned __int128;

// The first 128 bits, read big-endian, of HMAC-SHA-256(key, text).
Uint128 KeyedHash(const Key& key, const std::string& text)
{
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length) == nullptr ||
      length < 16)
  {
    // Failure throws rather than returning a pseudonym that was not derived from the key.
    throw std::runtime_error("HMAC-SHA-256 failed");
  }
  Uint128 value = 0;
  for (size_t i = 0; i < 16; i++)
  {
    value = (value << 8) | digest[i];
  }
  return value;
}

// The result has at most 39 digits, so a mapped UID of "2.25." plus the digits stays within the 64
// characters of a UI value.
std::string ToDecimal(Uint128 value)
{
  if (value == 0)
  {
    return "0";
  }
  std::string digits;
  while (value != 0)
  {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return digits;
}
}  // namespace

std::string TrimValue(const std::string& value)
{
  size_t end = value.size();
  // Trailing spaces and NULs are removed, but only spaces at the front: "  1.2.3\0" becomes
  // "1.2.3".
  while (end > 0 && (value[end - 1] == ' ' || value[end - 1] == '\0'))
  {
    end--;
  }
  size_t begin = 0;
  while (begin < end && value[begin] == ' ')
  {
    begin++;
  }
  return value.substr(begin, end - begin);
}

std::string Pseudonyms::MapUid(const std::string& uid) const
{
  return "2.25." + ToDecimal(KeyedHash(key_, TrimValue(uid)));
}

std::string Pseudonyms::MapPatient(const std::string& patientId, const std::string& issuer) const
{
  return ToDecimal(KeyedHash(key_, "patient\\" + TrimValue(patientId) + "\\" + TrimValue(issuer)));
}

int Pseudonyms::GetDateShiftDays(const std::string& patientId, const std::string& issuer) const
{
  const Uint128 hash = KeyedHash(key_, "date-shift\\" + TrimValue(patientId) + "\\" + TrimValue(issuer));
  // hash % 3650 gives 0 to 3,649, so the shift is never zero.
  return 1 + static_cast<int>(hash % 3650);
}
}  // namespace Deidentification
