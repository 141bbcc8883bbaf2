/*
 * Makes, encodes, checks, fingerprints and persists the de-identification key. A new key comes
 * from OpenSSL's random generator. The stored form is the key's Base64 text in a host global
 * property, written by StoreDeidentificationKey through the same encoder that
 * ReadStoredDeidentificationKey reverses. Both directions reject any key that is not exactly
 * DEIDENTIFICATION_KEY_SIZE bytes.
 */
#include "Plugin/DeidentificationKey.h"

#include "HostAccess/HostServices.h"
#include "HostAccess/VelkarnString.h"
#include "VelkarnFramework/Sources/Toolbox.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdio>

std::string MakeDeidentificationKey()
{
  unsigned char bytes[DEIDENTIFICATION_KEY_SIZE];
  // RAND_bytes reports success only by returning 1; any other result raises instead of handing
  // back the buffer.
  if (RAND_bytes(bytes, sizeof(bytes)) != 1)
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_InternalError,
                                    "The random generator cannot make a de-identification key", true);
  }
  std::string key(reinterpret_cast<const char*>(bytes), sizeof(bytes));
  // Wipes the stack buffer, so the key bytes remain only in the returned string.
  OPENSSL_cleanse(bytes, sizeof(bytes));
  return key;
}

bool DecodeDeidentificationKey(std::string& key, const std::string& text)
{
  std::string decoded;
  // Text that is valid Base64 but of another length, for example 16 bytes, is refused just like
  // invalid Base64; "key" is swapped only after both checks pass.
  if (!Velkarn::Toolbox::DecodeBase64(decoded, text) || decoded.size() != DEIDENTIFICATION_KEY_SIZE)
  {
    return false;
  }
  key.swap(decoded);
  return true;
}

std::string EncodeDeidentificationKey(const std::string& key)
{
  std::string text;
  Velkarn::Toolbox::EncodeBase64(text, key);
  return text;
}

std::string ComputeKeyFingerprint(const std::string& key)
{
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);

  std::string fingerprint;
  // Only the first 8 of the 32 digest bytes are used, at two hex digits each, which gives 16
  // characters. A byte 0x0a becomes "0a", and "hex" holds the two digits plus the terminator.
  for (size_t i = 0; i < 8; i++)
  {
    char hex[3];
    std::snprintf(hex, sizeof(hex), "%02x", digest[i]);
    fingerprint += hex;
  }
  return fingerprint;
}

bool ReadStoredDeidentificationKey(std::string& key)
{
  key.clear();

  VelkarnPlugins::VelkarnString property;
  if (!VelkarnPlugins::ReadGlobalProperty(property, DEIDENTIFICATION_KEY_PROPERTY, ""))
  {
    return false;
  }

  std::string text;
  property.ToString(text);
  property.Clear();
  // An empty property counts as no key rather than as a malformed one, so it returns false instead
  // of raising.
  if (text.empty())
  {
    return false;
  }

  if (!DecodeDeidentificationKey(key, text))
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadFileFormat,
                                    "The stored de-identification key is not the Base64 text of 32 bytes",
                                    true);
  }
  return true;
}

void StoreDeidentificationKey(const std::string& key)
{
  // The size is checked before encoding, so a key of the wrong size never reaches the property.
  if (key.size() != DEIDENTIFICATION_KEY_SIZE)
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_ParameterOutOfRange);
  }

  const Velkarn::ErrorCode code =
      VelkarnPlugins::WriteGlobalProperty(DEIDENTIFICATION_KEY_PROPERTY, EncodeDeidentificationKey(key));
  if (code != Velkarn::ErrorCode_Success)
  {
    throw Velkarn::VelkarnException(code, "Cannot save the de-identification key", true);
  }
}
