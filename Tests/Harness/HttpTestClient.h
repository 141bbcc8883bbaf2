#pragma once

#include <json/json.h>

#include <map>
#include <string>

namespace TestHarness
{
struct HttpTestAnswer
{
  long status = 0;                             // 0 when the request did not complete (see "error")
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string error;  // libcurl's message on a transport failure

  // The body parsed as JSON; throws std::runtime_error when it is not JSON.
  Json::Value ToJson() const;
};

// A small blocking HTTP(S) client for tests (libcurl). URIs that do not start
// with "http" are appended to the base URL. Not thread-safe: use one client
// per thread.
class HttpTestClient
{
public:
  explicit HttpTestClient(const std::string& baseUrl = "") : baseUrl_(baseUrl) {}

  void SetBaseUrl(const std::string& baseUrl) { baseUrl_ = baseUrl; }
  void SetCredentials(const std::string& user, const std::string& password);
  void ClearCredentials()
  {
    user_.clear();
    password_.clear();
  }
  void SetCaCertificates(const std::string& path) { caCertificates_ = path; }
  void SetTimeout(long seconds) { timeoutSeconds_ = seconds; }

  HttpTestAnswer Get(const std::string& uri, const std::map<std::string, std::string>& headers = {}) const;
  HttpTestAnswer Post(const std::string& uri, const std::string& body,
                      const std::map<std::string, std::string>& headers = {}) const;
  HttpTestAnswer Put(const std::string& uri, const std::string& body,
                     const std::map<std::string, std::string>& headers = {}) const;
  HttpTestAnswer Delete(const std::string& uri, const std::map<std::string, std::string>& headers = {}) const;

  // "method" is GET, POST, PUT, DELETE or any other verb.
  HttpTestAnswer Request(const std::string& method, const std::string& uri, const std::string& body,
                         const std::map<std::string, std::string>& headers) const;

private:
  std::string baseUrl_;
  std::string user_;
  std::string password_;
  std::string caCertificates_;
  long timeoutSeconds_ = 60;
};
}  // namespace TestHarness
