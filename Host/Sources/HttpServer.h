#pragma once

#include "Host/Sources/HttpBodyDecoder.h"
#include "Host/Sources/RefusalLog.h"
#include "Host/Sources/RestTypes.h"

#include <functional>
#include <memory>
#include <string>

namespace VelkarnHost
{
struct HttpServerSettings
{
  std::string bindAddress = "127.0.0.1";
  uint16_t port = 8042;  // 0: any free port
  bool ssl = false;
  std::string certificateFile;  // PEM, when ssl
  std::string privateKeyFile;   // PEM, when ssl
  unsigned threads = 8;         // handlers run on this many threads; the network needs none of them
  unsigned networkThreads = 2;  // reading and writing of every connection, TLS included

  // A client must send a whole request head within this time, counted from
  // the connection (after the TLS handshake, which has the same limit) or from
  // the end of the previous answer: the wait of an idle kept-alive connection
  // counts too, so it is also the keep-alive idle timeout.
  unsigned headTimeoutSeconds = 10;
  // A body must arrive within this time plus one second per "minimumBodyRate"
  // bytes already received; an answer must be written likewise.
  unsigned bodyTimeoutSeconds = 30;
  uint32_t minimumBodyRate = 64 * 1024;
  // A file answer is written in pieces as the client takes them, however
  // slowly; one that the client takes nothing of for this long is dropped
  // (the connection is reset).
  unsigned stalledAnswerSeconds = 30;
  // Connections beyond these are closed as soon as they are accepted. The
  // total is further capped by the descriptors the process may open. 0 per
  // address: no limit (behind a reverse proxy every client has its address).
  unsigned maximumConnectionsPerAddress = 128;
  unsigned maximumConnections = 10000;
  uint32_t maximumHeadSize = 64 * 1024;  // request line and fields: above, 431
  HttpBodyLimits bodyLimits;
  // Requests (shown by their head, on the network threads; quick, must not
  // throw) whose body goes to a temporary file in "bodyFileFolder" once it
  // exceeds bodyLimits.memoryThreshold: they reach the handler with
  // RestRequest::bodyFile. Null or an empty folder: every body stays in memory.
  std::function<bool(const RestRequest& head)> acceptsBodyFile;
  std::string bodyFileFolder;
  // Where the connections closed over those limits are logged; null: not
  // logged. Must outlive the server.
  RefusalLog* refusalLog = nullptr;
};

// The HTTP(S) server (the adapter to Boost.Beast and Asio). Connections are
// served asynchronously by a few network threads, so idle or slow clients cost
// memory, never a thread. For each request, the head is read first and shown
// to the head filter; only if it passes is the body read, bounded and decoded
// ("Content-Encoding" gzip or deflate is undone, and the header is not passed
// on), and only a whole body reaches the handler. A body that ends early, a
// bad chunk or a cut connection closes the connection or answers 400; a body
// over the limits answers 413.
class HttpServer
{
public:
  // Called on the server's network threads with a request whose body is not
  // read yet (and empty): returns false with "refusal" filled to answer it
  // without reading the body. Must be quick, must not block, must not throw.
  using HeadFilter = std::function<bool(const RestRequest& head, RestAnswer& refusal)>;

  // Called on the handler threads, concurrently, with whole requests; must
  // not throw.
  using Handler = std::function<void(const RestRequest& request, RestAnswer& answer)>;

  HttpServer(const HttpServerSettings& settings, HeadFilter headFilter, Handler handler);
  ~HttpServer();  // stops

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and starts serving; returns the port. Throws HostException:
  // SslInitialization for bad certificates, HttpPortInUse when binding fails.
  uint16_t Start();

  // Stops accepting and serving, waits for the handlers that are running.
  // Idempotent.
  void Stop();

private:
  struct Implementation;
  std::unique_ptr<Implementation> implementation_;
};
}  // namespace VelkarnHost
