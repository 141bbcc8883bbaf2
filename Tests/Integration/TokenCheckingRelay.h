#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib
{
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace ZenbarIntegration
{
// An HTTPS front to a plain-HTTP DICOMweb store (a velkarn-host with its
// DICOMweb module) that checks what the store does not: the "Authorization"
// header of every request (401 when the check refuses it) and, optionally,
// a client certificate (the TLS handshake fails without one signed by the
// given authority). Accepted requests are forwarded unchanged (method,
// target, body, "Content-Type", "Accept") and answered with the store's
// answer. Listens on a loopback port of its own with a certificate naming
// 127.0.0.1. Thread-safe.
class TokenCheckingRelay
{
public:
  typedef std::function<bool(const std::string& authorization)> Check;

  // "clientCaFile" empty: no client certificate required. Throws
  // std::runtime_error when it cannot listen.
  TokenCheckingRelay(const std::string& certificateFile, const std::string& privateKeyFile,
                     uint16_t storePort, const std::string& clientCaFile = "");
  ~TokenCheckingRelay();

  TokenCheckingRelay(const TokenCheckingRelay&) = delete;
  TokenCheckingRelay& operator=(const TokenCheckingRelay&) = delete;

  // "https://127.0.0.1:<port>"
  std::string GetUrl() const;

  // Applies to the requests from now on; empty: every request passes.
  void SetCheck(const Check& check);

  size_t CountRefused() const { return refused_; }
  size_t CountForwarded() const { return forwarded_; }

private:
  void Handle(const httplib::Request& request, httplib::Response& response);

  uint16_t storePort_;
  uint16_t port_ = 0;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;

  mutable std::mutex mutex_;  // guards check_
  Check check_;
  std::atomic<size_t> refused_{0};
  std::atomic<size_t> forwarded_{0};
};
}  // namespace ZenbarIntegration
