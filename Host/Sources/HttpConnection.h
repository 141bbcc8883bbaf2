#pragma once

#include "Host/Sources/HttpBodyDecoder.h"
#include "Host/Sources/HttpRequestHead.h"
#include "Host/Sources/HttpServer.h"

#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/optional.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace VelkarnHost
{
// Counts open connections per client address and in all. Thread-safe.
class ConnectionLimiter
{
public:
  ConnectionLimiter(unsigned perAddress, unsigned total) : perAddress_(perAddress), total_(total) {}

  // One open connection; releases its place when destroyed.
  class Slot
  {
  public:
    Slot(std::shared_ptr<ConnectionLimiter> limiter, std::string address)
        : limiter_(std::move(limiter)), address_(std::move(address))
    {
    }
    ~Slot() { limiter_->Release(address_); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    const std::string& GetAddress() const { return address_; }

  private:
    std::shared_ptr<ConnectionLimiter> limiter_;
    std::string address_;
  };

  // A slot for one more connection from "address", or null when over a
  // limit. A limit per address of 0 is no limit.
  static std::unique_ptr<Slot> TryAcquire(const std::shared_ptr<ConnectionLimiter>& limiter,
                                          const std::string& address);

private:
  void Release(const std::string& address);

  const unsigned perAddress_;
  const unsigned total_;
  std::mutex mutex_;
  std::map<std::string, unsigned> open_;  // held by mutex_
  unsigned openTotal_ = 0;                // held by mutex_
};

// What every connection of one server shares; immutable once serving starts.
struct HttpConnectionContext
{
  HttpServerSettings settings;
  HttpServer::HeadFilter headFilter;
  HttpServer::Handler handler;
  boost::asio::thread_pool* handlerPool = nullptr;  // owned by the server, outlives every handler
};

// One client connection: reads requests one after the other, hands whole
// ones to the handler pool and writes the answers. Owned by the completion
// handlers of its pending operation (shared_from_this), so it lives exactly
// as long as something is waiting for it. Every member runs on the
// connection's strand, except the handler call, which runs on the pool and
// touches nothing of the connection but the request and answer it was given.
// "Stream" is beast::tcp_stream or beast::ssl_stream<beast::tcp_stream>.
template <typename Stream>
class HttpConnection : public std::enable_shared_from_this<HttpConnection<Stream>>
{
public:
  HttpConnection(std::shared_ptr<const HttpConnectionContext> context, Stream stream,
                 std::unique_ptr<ConnectionLimiter::Slot> slot);

  // Starts serving (the TLS handshake first, for TLS).
  void Run();

private:
  using Clock = std::chrono::steady_clock;

  void ReadHead();
  void OnHead(boost::beast::error_code error);
  void ContinueBody();
  void ReadBody();
  void OnBody(boost::beast::error_code error);
  void Dispatch();
  // Answers and then either reads the next request or closes.
  void Answer(RestAnswer answer, bool close);
  void Refuse(uint16_t status, bool close);
  void OnWritten(boost::beast::error_code error, bool close);
  // Writes the body of a file answer, one piece of Chunk() at a time, after
  // its head; a stalled client is dropped (HttpServerSettings).
  void WriteFileBody(std::shared_ptr<const OpenedFile> file, bool close);
  void WriteFilePiece(bool close);
  void OnFilePieceWritten(boost::beast::error_code error, size_t size, bool close);
  // Stops reading requests: reads and drops what the client still sends for
  // a short while, so that the answer is not lost to a connection reset, then
  // closes.
  void Linger();
  void Close();
  void SetDeadline(Clock::duration duration);
  std::vector<char>& Chunk();

  std::shared_ptr<const HttpConnectionContext> context_;
  Stream stream_;
  std::unique_ptr<ConnectionLimiter::Slot> slot_;
  boost::beast::flat_buffer buffer_;
  boost::optional<boost::beast::http::request_parser<boost::beast::http::buffer_body>> parser_;
  HttpRequestHead head_;
  std::string requestLine_;  // method and path of the request being served, for the log
  boost::optional<HttpBodyDecoder> decoder_;
  bool keepAlive_ = false;
  Clock::time_point bodyStart_;
  uint64_t bodyReceived_ = 0;
  uint64_t lingered_ = 0;
  // Where body pieces land, allocated by the first body: an idle connection
  // costs no more than its head.
  std::vector<char> chunk_;
  std::shared_ptr<void> pendingWrite_;  // the message being written
  // The file answer being written; the bytes [pieceBegin_, pieceEnd_) of
  // chunk_ are read from it and not written yet.
  std::shared_ptr<const OpenedFile> answerFile_;
  uint64_t answerFileOffset_ = 0;
  size_t pieceBegin_ = 0;
  size_t pieceEnd_ = 0;
};
}  // namespace VelkarnHost
