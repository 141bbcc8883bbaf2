#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib
{
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace ZenbarFaults
{
// How the destination treats the requests it receives from now on.
enum FaultMode
{
  FaultMode_Healthy,            // forwards to the sink and returns its answer
  FaultMode_RefuseConnections,  // nothing listens on the port any more
  FaultMode_CloseMidBody,       // forwards, then drops the connection halfway through the answer
  FaultMode_ServerError,        // 500, nothing stored
  FaultMode_Conflict,           // 409 with a Failed SOP Sequence naming every part, nothing stored
  FaultMode_Slow,               // waits past the client's timeout, then forwards
  FaultMode_MalformedJson,      // forwards, then answers 200 with a truncated JSON text
  FaultMode_Redirect            // 307 to the redirect target, nothing stored
};

const char* DescribeFaultMode(FaultMode mode);

// What the destination saw of one request.
struct ReceivedRequest
{
  std::string method;
  std::string path;
  std::string authorization;  // empty when absent
  FaultMode mode;             // the mode that handled it
};

// A remote destination for the tests: a real HTTPS server on a loopback port
// of its own, with a certificate of the cloud host name, that fails in the
// way its mode says. Healthy, it forwards each request (path rewritten by the
// first matching prefix) to the sink, a real velkarn-host over plain HTTP, so
// it is a real STOW-RS receiver (DICOMweb module of the sink) or a real peer
// server (the sink's REST API). The port stays the same across modes, so the
// host under test keeps one "HttpConnectTo" address. Every public function is
// thread-safe.
class FaultyDestination
{
public:
  struct Settings
  {
    std::string certificateFile;
    std::string privateKeyFile;
    uint16_t sinkPort = 0;
    // {"/api/dicom-web/", "/dicom-web/"}: a request path starting with the
    // first text goes to the sink with the second text instead.
    std::vector<std::pair<std::string, std::string>> pathRewrites;
    int slowDelayMilliseconds = 4000;  // FaultMode_Slow
    std::string redirectTarget;        // FaultMode_Redirect: origin that "Location" names
  };

  // Listens at once, healthy. Throws std::runtime_error when it cannot.
  explicit FaultyDestination(const Settings& settings);
  ~FaultyDestination();  // wakes slow requests, stops and joins

  FaultyDestination(const FaultyDestination&) = delete;
  FaultyDestination& operator=(const FaultyDestination&) = delete;

  uint16_t GetPort() const { return port_; }

  // Switching to or from FaultMode_RefuseConnections closes or reopens the
  // listening socket on the same port; throws when the port cannot be bound.
  void SetMode(FaultMode mode);
  FaultMode GetMode() const { return mode_; }

  std::vector<ReceivedRequest> GetReceivedRequests() const;

  // Number of requests that started being handled (before any delay).
  size_t GetStartedRequests() const { return started_; }

private:
  void StartListening();
  void StopListening();
  void Handle(const httplib::Request& request, httplib::Response& response);
  // Forwards to the sink; false (with a 502 in "response") when the sink does not answer.
  bool Forward(const httplib::Request& request, httplib::Response& response);
  // True when the destination stops while waiting.
  bool WaitOrStop(int milliseconds);

  Settings settings_;
  uint16_t port_ = 0;
  std::atomic<FaultMode> mode_{FaultMode_Healthy};
  std::atomic<size_t> started_{0};

  std::mutex serverMutex_;  // guards server_ and thread_ (SetMode against itself and the destructor)
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;

  mutable std::mutex mutex_;  // guards received_ and stopping_
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::vector<ReceivedRequest> received_;
};
}  // namespace ZenbarFaults
