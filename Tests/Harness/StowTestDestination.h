#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib
{
class Server;
}  // namespace httplib

namespace TestHarness
{
// A STOW-RS destination whose answers the test writes: a real HTTP server on
// a loopback port of its own, serving "POST /dicom-web/studies". Each request
// is split into its parts, whose SOP Instance UIDs (read with DCMTK, "" for a
// part that is not DICOM) are handed to the script, which gives the answer:
// any status, media type, headers and body (200, 202 with a Failed SOP
// Sequence, 409, 413, 429 with Retry-After, XML...). Thread-safe.
class StowTestDestination
{
public:
  struct Answer
  {
    int status = 200;
    std::string contentType = "application/dicom+json";
    std::map<std::string, std::string> headers;
    std::string body;
  };

  // The SOP Instance UIDs of the request's parts, in order; its answer.
  typedef std::function<Answer(const std::vector<std::string>& sopInstanceUids)> Script;

  // Listens at once. Throws std::runtime_error when it cannot.
  explicit StowTestDestination(const Script& script);
  ~StowTestDestination();

  StowTestDestination(const StowTestDestination&) = delete;
  StowTestDestination& operator=(const StowTestDestination&) = delete;

  // "http://127.0.0.1:<port>/dicom-web"
  std::string GetRoot() const;

  // The SOP Instance UIDs of each request received, in order.
  std::vector<std::vector<std::string>> GetRequests() const;

  // A failed item: SOP Instance UID and Failure Reason.
  typedef std::pair<std::string, uint16_t> Failure;

  // The answer that stores "referenced" and refuses "failed", in the DICOM
  // JSON model, or in the Native DICOM Model (XML).
  static std::string MakeJsonAnswer(const std::vector<std::string>& referenced,
                                    const std::vector<Failure>& failed);
  static std::string MakeXmlAnswer(const std::vector<std::string>& referenced,
                                   const std::vector<Failure>& failed);

  // The answer that stores every instance.
  static Answer AcceptAll(const std::vector<std::string>& sopInstanceUids);

private:
  Script script_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> requests_;
};
}  // namespace TestHarness
