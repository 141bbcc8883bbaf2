#include "Tests/Integration/TokenCheckingRelay.h"

#include <httplib.h>

#include <stdexcept>

namespace ZenbarIntegration
{
TokenCheckingRelay::TokenCheckingRelay(const std::string& certificateFile, const std::string& privateKeyFile,
                                       uint16_t storePort, const std::string& clientCaFile)
    : storePort_(storePort)
{
  // A null CA path means no client certificate is asked for.
  server_ = std::make_unique<httplib::SSLServer>(certificateFile.c_str(), privateKeyFile.c_str(),
                                                 clientCaFile.empty() ? nullptr : clientCaFile.c_str());
  if (!server_->is_valid())
  {
    throw std::runtime_error("the relay cannot use its certificates");
  }

  const auto handler = [this](const httplib::Request& request, httplib::Response& response)
  { Handle(request, response); };
  // The ".*" pattern routes every path; only GET and POST are registered.
  server_->Get(".*", handler);
  server_->Post(".*", handler);

  const int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0)
  {
    throw std::runtime_error("the relay cannot listen");
  }
  port_ = static_cast<uint16_t>(port);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

TokenCheckingRelay::~TokenCheckingRelay()
{
  server_->stop();
  if (thread_.joinable())
  {
    thread_.join();
  }
}

std::string TokenCheckingRelay::GetUrl() const
{
  return "https://127.0.0.1:" + std::to_string(port_);
}

void TokenCheckingRelay::SetCheck(const Check& check)
{
  std::lock_guard<std::mutex> lock(mutex_);
  check_ = check;
}

void TokenCheckingRelay::Handle(const httplib::Request& request, httplib::Response& response)
{
  // The check is copied under the lock, so it runs without holding the mutex.
  Check check;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    check = check_;
  }

  // An empty check lets everything pass. A missing header reaches the check as an empty string.
  if (check && !check(request.get_header_value("Authorization")))
  {
    refused_++;
    response.status = 401;
    response.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
    return;
  }

  // A new client is made per request. If the store is unreachable, the result is empty and the
  // answer is 502, which increments neither counter.
  httplib::Client store("127.0.0.1", storePort_);
  httplib::Headers headers;
  if (request.has_header("Accept"))
  {
    headers.emplace("Accept", request.get_header_value("Accept"));
  }

  const httplib::Result result =
      (request.method == "POST" ? store.Post(request.target.c_str(), headers, request.body,
                                             request.get_header_value("Content-Type").c_str())
                                : store.Get(request.target.c_str(), headers));
  if (!result)
  {
    response.status = 502;
    return;
  }

  forwarded_++;
  response.status = result->status;
  // Only the status, the body and Content-Type are copied back from the store.
  response.set_content(result->body, result->get_header_value("Content-Type").c_str());
}
}  // namespace ZenbarIntegration
