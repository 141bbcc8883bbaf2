#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib
{
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace ZenbarFaults
{
// A STOW-RS destination that refuses one instance: a real HTTPS server on a
// loopback port of its own, with the certificate of the cloud host name.
// Every part of a POST ".../studies" whose SOP Instance UID is the refused
// one goes to the answer's Failed SOP Sequence (reason 0x0110); every other
// part is stored in the sink (a velkarn-host, POST /instances over plain
// HTTP) and acknowledged in the Referenced SOP Sequence. The answer is 202
// when a part failed, 200 otherwise. Thread-safe.
class RefusingStowDestination
{
public:
  // Listens at once. Throws std::runtime_error when it cannot.
  RefusingStowDestination(const std::string& certificateFile, const std::string& privateKeyFile,
                          uint16_t sinkPort, const std::string& refusedSopInstanceUid);
  ~RefusingStowDestination();

  RefusingStowDestination(const RefusingStowDestination&) = delete;
  RefusingStowDestination& operator=(const RefusingStowDestination&) = delete;

  uint16_t GetPort() const { return port_; }

  // Number of parts of each STOW-RS request received, in order.
  std::vector<size_t> GetRequestSizes() const;

private:
  void Handle(const httplib::Request& request, httplib::Response& response);

  uint16_t sinkPort_;
  std::string refused_;
  uint16_t port_ = 0;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::vector<size_t> requestSizes_;
};
}  // namespace ZenbarFaults
