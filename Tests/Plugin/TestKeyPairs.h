/*
 * Generates RSA and P-256 private keys and self-signed certificates in memory and returns each one
 * as PEM text for the unit tests. Each maker builds an OpenSSL object, checks it, and passes a
 * writer callback to ToPem, which runs the callback against a memory BIO and copies the bytes out.
 * GetPublicKey and MakeCertificate first parse a PEM private key, such as one from MakeRsaKey or
 * MakeEcKey. Every failure throws std::runtime_error.
 */
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

// Keys and self-signed certificates made in memory for the unit tests, as
// PEM texts.
namespace TestKeyPairs
{
inline std::string ToPem(const std::function<int(BIO*)>& write)
{
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  // The writer must return exactly 1, the OpenSSL success value. A result of zero or a negative
  // result throws.
  if (!bio || write(bio.get()) != 1)
  {
    throw std::runtime_error("cannot write PEM");
  }
  char* data = nullptr;
  // The pointer refers to memory owned by the BIO, so the bytes are copied into the returned
  // string before the unique_ptr frees the BIO on return.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

inline std::string MakeRsaKey()
{
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), &EVP_PKEY_free);
  if (!key)
  {
    throw std::runtime_error("cannot make an RSA key");
  }
  // The key is written unencrypted, with no cipher and no passphrase, so GetPublicKey and
  // MakeCertificate can read it back without a password callback.
  return ToPem([&key](BIO* bio)
               { return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
}

inline std::string MakeEcKey()
{
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  if (!key)
  {
    throw std::runtime_error("cannot make an EC key");
  }
  return ToPem([&key](BIO* bio)
               { return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
}

// The public key of the private key "keyPem", as PEM ("PUBLIC KEY").
inline std::string GetPublicKey(const std::string& keyPem)
{
  std::unique_ptr<BIO, decltype(&BIO_free)> in(
      BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())), &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  if (!key)
  {
    throw std::runtime_error("cannot read a private key");
  }
  return ToPem([&key](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key.get()); });
}

// A self-signed certificate for the key "keyPem".
inline std::string MakeCertificate(const std::string& keyPem)
{
  std::unique_ptr<BIO, decltype(&BIO_free)> in(
      BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())), &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), &X509_free);
  if (!key || !certificate)
  {
    throw std::runtime_error("cannot make a certificate");
  }
  // OpenSSL counts versions from zero, so 2 makes an X.509 v3 certificate. It is valid from now
  // for 3600 seconds, which is one hour.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
  X509_set_pubkey(certificate.get(), key.get());
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("zenbar test"),
                             -1, -1, 0);
  // Subject and issuer are the same name, and the certificate is signed with its own key, which
  // together make it self-signed.
  X509_set_issuer_name(certificate.get(), name);
  if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0)
  {
    throw std::runtime_error("cannot sign a certificate");
  }
  return ToPem([&certificate](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()); });
}
}  // namespace TestKeyPairs
