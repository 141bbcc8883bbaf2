#include "Host/Sources/HttpServer.h"

#include "Host/Logging/HostLog.h"
#include "Host/Sources/HostException.h"
#include "Host/Sources/HttpConnection.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace VelkarnHost
{
namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace
{
// Descriptors kept for the index, stored files, plug-ins and outgoing
// requests when the connections are capped by the descriptor limit.
constexpr rlim_t kReservedDescriptors = 256;

// Lets the process open as many descriptors as it is allowed to, and returns
// how many connections that leaves room for.
unsigned RaiseDescriptorLimit(unsigned wanted)
{
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
  {
    return wanted;
  }
  if (limit.rlim_cur < limit.rlim_max)
  {
    limit.rlim_cur = limit.rlim_max;
    // Keeping the lower limit is harmless: fewer connections, no failure.
    (void)setrlimit(RLIMIT_NOFILE, &limit);
    (void)getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur == RLIM_INFINITY)
  {
    return wanted;
  }
  const rlim_t room =
      limit.rlim_cur > 2 * kReservedDescriptors ? limit.rlim_cur - kReservedDescriptors : limit.rlim_cur / 2;
  return static_cast<unsigned>(std::min<rlim_t>(wanted, room));
}
}  // namespace

struct HttpServer::Implementation
{
  Implementation(const HttpServerSettings& settings, HeadFilter headFilter, Handler handler)
      : handlerPool(std::max(settings.threads, 1u)), acceptor(network), acceptRetry(network)
  {
    auto shared = std::make_shared<HttpConnectionContext>();
    shared->settings = settings;
    shared->headFilter = std::move(headFilter);
    shared->handler = std::move(handler);
    shared->handlerPool = &handlerPool;
    context = std::move(shared);
  }

  void Accept();
  void OnAccept(beast::error_code error, tcp::socket socket);

  // Destroyed in reverse order: the threads are joined before the pool, and
  // the pool before the connections still queued in the network context.
  net::io_context network;
  net::thread_pool handlerPool;
  std::shared_ptr<const HttpConnectionContext> context;
  std::shared_ptr<ConnectionLimiter> limiter;
  std::unique_ptr<net::ssl::context> tls;
  tcp::acceptor acceptor;
  net::steady_timer acceptRetry;
  std::vector<std::thread> threads;
  bool stopped = false;
};

void HttpServer::Implementation::Accept()
{
  acceptor.async_accept(net::make_strand(network), [this](beast::error_code error, tcp::socket socket)
                        { OnAccept(error, std::move(socket)); });
}

void HttpServer::Implementation::OnAccept(beast::error_code error, tcp::socket socket)
{
  if (error == net::error::operation_aborted || !acceptor.is_open())
  {
    return;
  }
  if (error)
  {
    // Out of descriptors, typically: try again a little later instead of
    // spinning on the same failure.
    LogWarning("Cannot accept an HTTP connection: " + error.message());
    acceptRetry.expires_after(std::chrono::milliseconds(100));
    acceptRetry.async_wait(
        [this](beast::error_code waitError)
        {
          if (!waitError)
          {
            Accept();
          }
        });
    return;
  }

  beast::error_code ignored;
  const std::string address = socket.remote_endpoint(ignored).address().to_string();
  auto slot = ConnectionLimiter::TryAcquire(limiter, address);
  if (!slot)
  {
    if (context->settings.refusalLog != nullptr)
    {
      context->settings.refusalLog->Refuse(
          LogSeverity_Warning, address,
          "Too many HTTP connections from " + address + " or in all: closed a new one");
    }
    socket.close(ignored);
  }
  else
  {
    // Over TLS an answer's head and body go in separate records: with
    // Nagle's algorithm the body would wait for the client's delayed
    // acknowledgement, about 40 ms per answer.
    socket.set_option(tcp::no_delay(true), ignored);
    beast::tcp_stream stream(std::move(socket));
    if (tls)
    {
      std::make_shared<HttpConnection<beast::ssl_stream<beast::tcp_stream>>>(
          context, beast::ssl_stream<beast::tcp_stream>(std::move(stream), *tls), std::move(slot))
          ->Run();
    }
    else
    {
      std::make_shared<HttpConnection<beast::tcp_stream>>(context, std::move(stream), std::move(slot))->Run();
    }
  }
  Accept();
}

HttpServer::HttpServer(const HttpServerSettings& settings, HeadFilter headFilter, Handler handler)
    : implementation_(std::make_unique<Implementation>(settings, std::move(headFilter), std::move(handler)))
{
}

HttpServer::~HttpServer()
{
  Stop();
}

uint16_t HttpServer::Start()
{
  Implementation& server = *implementation_;
  const HttpServerSettings& settings = server.context->settings;

  if (settings.ssl)
  {
    try
    {
      auto tls = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
      tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                       net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                       net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use |
                       net::ssl::context::no_compression);
      tls->use_certificate_chain_file(settings.certificateFile);
      tls->use_private_key_file(settings.privateKeyFile, net::ssl::context::pem);
      server.tls = std::move(tls);
    }
    catch (const boost::system::system_error& e)
    {
      throw HostException(VelkarnPluginErrorCode_SslInitialization, "cannot use " + settings.certificateFile +
                                                                        " and " + settings.privateKeyFile +
                                                                        " (" + e.code().message() + ")");
    }
  }

  server.limiter = std::make_shared<ConnectionLimiter>(settings.maximumConnectionsPerAddress,
                                                       RaiseDescriptorLimit(settings.maximumConnections));

  const std::string where =
      settings.bindAddress + (settings.port == 0 ? "" : ":" + std::to_string(settings.port));
  try
  {
    tcp::resolver resolver(server.network);
    const auto endpoints = resolver.resolve(settings.bindAddress, std::to_string(settings.port),
                                            tcp::resolver::passive | tcp::resolver::numeric_service);
    const tcp::endpoint endpoint = endpoints.begin()->endpoint();
    server.acceptor.open(endpoint.protocol());
    // Not SO_REUSEPORT: a second server must not share a port in use.
    server.acceptor.set_option(net::socket_base::reuse_address(true));
    server.acceptor.bind(endpoint);
    server.acceptor.listen(net::socket_base::max_listen_connections);
  }
  catch (const boost::system::system_error& e)
  {
    throw HostException(VelkarnPluginErrorCode_HttpPortInUse,
                        "cannot listen on " + where + " (" + e.code().message() + ")");
  }
  const uint16_t port = server.acceptor.local_endpoint().port();

  server.Accept();
  for (unsigned i = 0; i < std::max(settings.networkThreads, 1u); i++)
  {
    server.threads.emplace_back([&server] { server.network.run(); });
  }
  return port;
}

void HttpServer::Stop()
{
  Implementation& server = *implementation_;
  if (server.stopped)
  {
    return;
  }
  server.stopped = true;
  // Every connection stops where it is; its pending operations are dropped
  // with the network context.
  server.network.stop();
  for (std::thread& thread : server.threads)
  {
    thread.join();
  }
  server.threads.clear();
  beast::error_code ignored;
  server.acceptor.close(ignored);
  server.handlerPool.join();
}
}  // namespace VelkarnHost
