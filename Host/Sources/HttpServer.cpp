#include "Host/Sources/HttpServer.h"

#include "Host/Logging/HostLog.h"
#include "Host/Sources/HostException.h"
#include "Host/Sources/UriTools.h"

#include <httplib.h>

#include <sys/socket.h>

namespace VelkarnHost
{
namespace
{
bool ToMethod(const std::string& method, VelkarnPluginHttpMethod& result)
{
  if (method == "GET" || method == "HEAD")
  {
    result = VelkarnPluginHttpMethod_Get;
  }
  else if (method == "POST")
  {
    result = VelkarnPluginHttpMethod_Post;
  }
  else if (method == "PUT")
  {
    result = VelkarnPluginHttpMethod_Put;
  }
  else if (method == "DELETE")
  {
    result = VelkarnPluginHttpMethod_Delete;
  }
  else
  {
    return false;
  }
  return true;
}
}  // namespace

HttpServer::HttpServer(const HttpServerSettings& settings, Handler handler)
    : settings_(settings), handler_(std::move(handler))
{
}

HttpServer::~HttpServer()
{
  Stop();
}

void HttpServer::Serve(const httplib::Request& httpRequest, std::string body, httplib::Response& httpResponse)
{
  RestRequest request;
  RestAnswer answer;
  if (!ToMethod(httpRequest.method, request.method))
  {
    httpResponse.status = 405;
    httpResponse.set_header("Allow", "GET,POST,PUT,DELETE");
    return;
  }
  request.uri = httpRequest.path;
  for (const auto& parameter : httpRequest.params)
  {
    request.getArguments.emplace_back(parameter.first, parameter.second);
  }
  for (const auto& header : httpRequest.headers)
  {
    const std::string name = ToLowerAscii(header.first);
    // The server has already decoded the body.
    if (name != "content-encoding")
    {
      request.headers[name] = header.second;
    }
  }
  request.body = std::move(body);

  handler_(request, answer);

  httpResponse.status = answer.status;
  for (const auto& header : answer.headers)
  {
    httpResponse.set_header(header.first.c_str(), header.second);
  }
  if (!answer.body.empty() || !answer.contentType.empty())
  {
    httpResponse.set_content(
        answer.body, answer.contentType.empty() ? "application/octet-stream" : answer.contentType.c_str());
  }
}

uint16_t HttpServer::Start()
{
  if (settings_.ssl)
  {
    auto server = std::make_unique<httplib::SSLServer>(settings_.certificateFile.c_str(),
                                                       settings_.privateKeyFile.c_str());
    if (!server->is_valid())
    {
      throw HostException(VelkarnPluginErrorCode_SslInitialization,
                          "cannot use " + settings_.certificateFile + " and " + settings_.privateKeyFile);
    }
    server_ = std::move(server);
  }
  else
  {
    server_ = std::make_unique<httplib::Server>();
  }

  const unsigned threads = settings_.threads;
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server_->set_keep_alive_timeout(2);
  // Over TLS the library writes an answer's headers and body in separate
  // records: with Nagle's algorithm the body then waits for the client's
  // delayed acknowledgement, about 40 ms per answer.
  server_->set_tcp_nodelay(true);
  // The library's default also sets SO_REUSEPORT, which would let a second
  // server share a port that is already in use.
  server_->set_socket_options(
      [](int socket)
      {
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
      });
  // Bodies are handed to plug-ins with a 32-bit size.
  server_->set_payload_max_length(static_cast<size_t>(1) << 31);

  // Bodies are read through content readers: the library's own reading
  // refuses "application/x-www-form-urlencoded" bodies above 8 KiB, and that
  // is the type libcurl gives by default to a POST without a Content-Type.
  auto withBody = [this](const httplib::Request& httpRequest, httplib::Response& httpResponse,
                         const httplib::ContentReader& reader)
  {
    if (httpRequest.is_multipart_form_data())
    {
      httpResponse.status = 415;
      return;
    }
    std::string body;
    reader(
        [&body](const char* data, size_t size)
        {
          body.append(data, size);
          return true;
        });
    Serve(httpRequest, std::move(body), httpResponse);
  };
  auto withoutBody = [this](const httplib::Request& httpRequest, httplib::Response& httpResponse)
  { Serve(httpRequest, httpRequest.body, httpResponse); };
  server_->Get(".*", withoutBody);
  server_->Delete(".*", withoutBody);
  server_->Options(".*", withoutBody);
  server_->Post(".*", withBody);
  server_->Put(".*", withBody);
  server_->Patch(".*", withBody);

  uint16_t port = settings_.port;
  if (port == 0)
  {
    const int bound = server_->bind_to_any_port(settings_.bindAddress.c_str());
    if (bound <= 0)
    {
      throw HostException(VelkarnPluginErrorCode_HttpPortInUse, "cannot listen on " + settings_.bindAddress);
    }
    port = static_cast<uint16_t>(bound);
  }
  else if (!server_->bind_to_port(settings_.bindAddress.c_str(), port))
  {
    throw HostException(VelkarnPluginErrorCode_HttpPortInUse,
                        "cannot listen on " + settings_.bindAddress + ":" + std::to_string(port));
  }

  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return port;
}

void HttpServer::Stop()
{
  if (server_)
  {
    server_->stop();
  }
  if (thread_.joinable())
  {
    thread_.join();
  }
}
}  // namespace VelkarnHost
