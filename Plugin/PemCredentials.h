#pragma once

#include <string>

// The plug-in's only contact with OpenSSL: reading PEM keys and
// certificates, RS256 signatures and SHA-256 digests. Every function is pure
// and thread-safe, and never raises: a failure is a false result.

// "pem" with its line breaks put back: a PEM block pasted into a one-line
// input arrives with its breaks removed or turned into spaces, which the PEM
// reader refuses. Each "-----BEGIN ...-----" / "-----END ...-----" block is
// rewritten with its Base64 body cut into lines of 64; a text without such a
// block is returned unchanged.
std::string NormalizePem(const std::string& pem);

// True when "pem" holds a private key that OpenSSL reads (unencrypted).
bool IsPemPrivateKey(const std::string& pem);

// True when "pem" holds an RSA private key (what RS256 needs).
bool IsPemRsaPrivateKey(const std::string& pem);

// True when "pem" starts with an X.509 certificate.
bool IsPemCertificate(const std::string& pem);

// True when the public key of the certificate "certificatePem" belongs to the
// private key "keyPem". False when either does not parse.
bool CertificateMatchesKey(const std::string& certificatePem, const std::string& keyPem);

// The RSASSA-PKCS1-v1_5 SHA-256 signature of "data" with the RSA private key
// "keyPem", as raw bytes in "signature". False when the key does not parse or
// is not RSA.
bool SignRs256(std::string& signature, const std::string& keyPem, const std::string& data);

// The SHA-256 digest of "data" in lower-case hexadecimal.
std::string Sha256Hex(const std::string& data);
