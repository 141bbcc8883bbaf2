/*
 * Wraps the OpenSSL reads of PEM keys and certificates, and the signature and digest functions
 * built on them. Every key or certificate goes through NormalizePem, is read from a memory BIO and
 * is held in a unique_ptr whose deleter frees it, so each function releases what it read on every
 * return. No state is kept between calls: each check or signature parses its PEM again.
 */
#include "Plugin/PemCredentials.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
#include <memory>

namespace
{
struct BioDeleter
{
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyDeleter
{
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter
{
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct DigestContextDeleter
{
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

typedef std::unique_ptr<EVP_PKEY, KeyDeleter> KeyPointer;
typedef std::unique_ptr<X509, CertificateDeleter> CertificatePointer;

std::unique_ptr<BIO, BioDeleter> OpenMemory(const std::string& text)
{
  // BIO_new_mem_buf reads the string's bytes in place, so the text must outlive the BIO. Each
  // caller keeps its normalized string alive for the whole read.
  return std::unique_ptr<BIO, BioDeleter>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// A null password callback: an encrypted key is refused instead of OpenSSL
// asking for its password on the terminal.
int RefusePassword(char*, int, int, void*)
{
  // Zero means a password of length zero, so decryption fails and the read gives null.
  return 0;
}

KeyPointer ReadPrivateKey(const std::string& pem)
{
  const std::string normalized = NormalizePem(pem);
  auto bio = OpenMemory(normalized);
  // A BIO that could not be created gives a null key without any read.
  return KeyPointer(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, RefusePassword, nullptr) : nullptr);
}

CertificatePointer ReadCertificate(const std::string& pem)
{
  const std::string normalized = NormalizePem(pem);
  auto bio = OpenMemory(normalized);
  return CertificatePointer(bio ? PEM_read_bio_X509(bio.get(), nullptr, RefusePassword, nullptr) : nullptr);
}

const std::string DASHES = "-----";
}  // namespace

std::string NormalizePem(const std::string& pem)
{
  std::string result;
  size_t position = 0;

  for (;;)
  {
    // Each search starts after the previous block, so several blocks, such as a certificate chain,
    // are each rewritten in order.
    const size_t begin = pem.find(DASHES + "BEGIN ", position);
    if (begin == std::string::npos)
    {
      break;
    }
    // beginEnd is the dashes that close the BEGIN label, end is the next "-----END " after it, and
    // endEnd is the dashes that close the END label. npos at any step ends the loop.
    const size_t beginEnd = pem.find(DASHES, begin + DASHES.size());
    const size_t end = (beginEnd == std::string::npos ? beginEnd : pem.find(DASHES + "END ", beginEnd));
    const size_t endEnd = (end == std::string::npos ? end : pem.find(DASHES, end + DASHES.size()));
    if (endEnd == std::string::npos)
    {
      break;
    }

    std::string body;
    // All whitespace in the body is dropped, both real line breaks and breaks turned into spaces,
    // before the body is cut again. For example, " AAA BBB " becomes "AAABBB".
    for (size_t i = beginEnd + DASHES.size(); i < end; i++)
    {
      if (!std::isspace(static_cast<unsigned char>(pem[i])))
      {
        body += pem[i];
      }
    }

    // Labels are kept as they stand, each followed by one newline. Text outside the blocks is not
    // copied into the result.
    result += pem.substr(begin, beginEnd + DASHES.size() - begin) + "\n";
    for (size_t i = 0; i < body.size(); i += 64)
    {
      // For example, a body of 130 characters gives lines of 64, 64 and 2.
      result += body.substr(i, 64) + "\n";
    }
    result += pem.substr(end, endEnd + DASHES.size() - end) + "\n";
    position = endEnd + DASHES.size();
  }

  // Without a complete block, the original text goes to OpenSSL unchanged.
  return result.empty() ? pem : result;
}

bool IsPemPrivateKey(const std::string& pem)
{
  return ReadPrivateKey(pem) != nullptr;
}

bool IsPemRsaPrivateKey(const std::string& pem)
{
  const KeyPointer key = ReadPrivateKey(pem);
  // EVP_PKEY_base_id tells RSA from the other key types, so an EC key gives false.
  return key != nullptr && EVP_PKEY_base_id(key.get()) == EVP_PKEY_RSA;
}

bool IsPemCertificate(const std::string& pem)
{
  return ReadCertificate(pem) != nullptr;
}

bool CertificateMatchesKey(const std::string& certificatePem, const std::string& keyPem)
{
  const CertificatePointer certificate = ReadCertificate(certificatePem);
  const KeyPointer key = ReadPrivateKey(keyPem);
  // X509_check_private_key returns 1 only when the certificate's public key pairs with the key.
  return certificate != nullptr && key != nullptr &&
         X509_check_private_key(certificate.get(), key.get()) == 1;
}

bool SignRs256(std::string& signature, const std::string& keyPem, const std::string& data)
{
  const KeyPointer key = ReadPrivateKey(keyPem);
  if (key == nullptr || EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA)
  {
    return false;
  }

  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
  size_t size = 0;
  // This first EVP_DigestSign, with a null buffer, only asks for the signature's maximum size.
  if (context == nullptr ||
      EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1)
  {
    return false;
  }

  std::string result(size, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(&result[0]), &size,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
  {
    return false;
  }

  // The second call may write fewer bytes than the first announced, hence the resize.
  result.resize(size);
  // "signature" changes only on success.
  signature.swap(result);
  return true;
}

std::string Sha256Hex(const std::string& data)
{
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1)
  {
    // An empty string reports a failed digest.
    return std::string();
  }

  static const char HEX[] = "0123456789abcdef";
  std::string result;
  for (unsigned int i = 0; i < size; i++)
  {
    // The high nibble comes first, so byte 0xa5 gives "a5", and SHA-256's 32 bytes give 64
    // characters.
    result += HEX[digest[i] >> 4];
    result += HEX[digest[i] & 0x0f];
  }
  return result;
}
