#pragma once

#include <string>

namespace TestHarness
{
// A certificate authority and a server certificate that it signed, made with
// the openssl command: the server certificate names "hostName" and the
// address 127.0.0.1. All files are PEM, in "folder".
struct TestCertificates
{
  std::string caCertificate;
  std::string caKey;
  std::string serverCertificate;
  std::string serverKey;
};

// Throws std::runtime_error when openssl fails.
TestCertificates MakeTestCertificates(const std::string& folder, const std::string& hostName);

// The certificates of "hostName", made once per test process (openssl is
// slow) in a folder kept until exit; thread-safe.
const TestCertificates& GetSharedTestCertificates(const std::string& hostName);

// A TCP port of 127.0.0.1 that was free when asked (the kernel's choice).
unsigned short FindFreePort();
}  // namespace TestHarness
