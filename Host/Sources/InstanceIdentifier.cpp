/*
 * Derives a resource identifier from its UIDs: SHA-1 of them joined by "|", written as lowercase
 * hex.
 */
#include "Host/Sources/InstanceIdentifier.h"

#include <openssl/sha.h>

namespace VelkarnHost
{
std::string ComputeResourceIdentifier(const std::string& patientId, const std::string& studyInstanceUid,
                                      const std::string& seriesInstanceUid, const std::string& sopInstanceUid)
{
  std::string key = patientId + "|" + studyInstanceUid;
  // An empty UID adds nothing, so a study's key is only "patient|study".
  if (!seriesInstanceUid.empty())
  {
    key += "|" + seriesInstanceUid;
  }
  if (!sopInstanceUid.empty())
  {
    key += "|" + sopInstanceUid;
  }

  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);

  static const char hex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < SHA_DIGEST_LENGTH; i++)
  {
    // A dash before bytes 4, 8, 12 and 16 gives five groups of eight digits.
    if (i > 0 && i % 4 == 0)
    {
      id.push_back('-');
    }
    id.push_back(hex[digest[i] >> 4]);
    id.push_back(hex[digest[i] & 0x0f]);
  }
  return id;
}
}  // namespace VelkarnHost
