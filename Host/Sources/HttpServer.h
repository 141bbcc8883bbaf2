#pragma once

#include "Host/Sources/RestTypes.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib
{
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace VelkarnHost
{
struct HttpServerSettings
{
  std::string bindAddress = "127.0.0.1";
  uint16_t port = 8042;  // 0: any free port
  bool ssl = false;
  std::string certificateFile;  // PEM, when ssl
  std::string privateKeyFile;   // PEM, when ssl
  unsigned threads = 8;
};

// The HTTP(S) server (the cpp-httplib adapter). Requests are handed to the
// handler on the server's pool threads, concurrently. Request bodies arrive
// decoded: a "Content-Encoding" (gzip, deflate) is undone by the server and
// the header is not passed on.
class HttpServer
{
public:
  // Called on pool threads; must not throw.
  using Handler = std::function<void(const RestRequest& request, RestAnswer& answer)>;

  HttpServer(const HttpServerSettings& settings, Handler handler);
  ~HttpServer();  // stops

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and starts serving; returns the port. Throws HostException:
  // SslInitialization for bad certificates, HttpPortInUse when binding fails.
  uint16_t Start();

  // Stops accepting, waits for the requests being served. Idempotent.
  void Stop();

private:
  // Converts one request, calls the handler and converts its answer.
  // "body" is moved into the request handed to the handler: a large upload
  // is not copied once more.
  void Serve(const httplib::Request& httpRequest, std::string body, httplib::Response& httpResponse);

  HttpServerSettings settings_;
  Handler handler_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
};
}  // namespace VelkarnHost
