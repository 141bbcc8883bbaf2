#pragma once

#include "Deidentification/Sources/Settings.h"

#include <string>

namespace Deidentification
{
// The keyed pseudonyms: every value is computed from the key and the original
// alone, so the same original gives the same pseudonym in every instance, run
// and server holding the key. Immutable: safe to share between threads.
class Pseudonyms
{
public:
  explicit Pseudonyms(const Key& key) : key_(key) {}

  // "2.25." followed by the decimal value of the first 128 bits, read
  // big-endian, of HMAC-SHA-256(key, the UID without its padding: leading and
  // trailing spaces, trailing NULs).
  std::string MapUid(const std::string& uid) const;

  // The one value that replaces both Patient ID and Patient's Name: the
  // decimal value of the first 128 bits of HMAC-SHA-256(key, "patient\" +
  // patient ID + "\" + issuer). A backslash cannot occur in either value, nor
  // in a UID, so no two inputs, of this kind or of MapUid, meet.
  std::string MapPatient(const std::string& patientId, const std::string& issuer) const;

  // Days, 1 to 3,650, by which the dates of this patient's instances move
  // back, derived the same way from "date-shift\" + patient ID + "\" + issuer.
  int GetDateShiftDays(const std::string& patientId, const std::string& issuer) const;

private:
  Key key_;
};

// The value without the padding of its VR and without surrounding spaces.
std::string TrimValue(const std::string& value);
}  // namespace Deidentification
