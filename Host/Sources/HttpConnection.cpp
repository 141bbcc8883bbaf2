#include "Host/Sources/HttpConnection.h"

#include "Host/Logging/HostLog.h"
#include "Host/Sources/JsonTools.h"
#include "Host/Sources/SecurityHeaders.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl.hpp>

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace VelkarnHost
{
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;

namespace
{
// What the client may still send after a refusal is read and dropped for
// this long, or up to this size, before the connection closes.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr uint64_t kLingerBytes = static_cast<uint64_t>(64) << 20;
// After a request whose body was at least this large, in memory or in a file,
// free memory is handed back to the system.
constexpr size_t kTrimAfterBodySize = 8 << 20;

const char* DescribeStatus(uint16_t status)
{
  switch (status)
  {
    case 400:
      return "Bad request";
    case 405:
      return "Method not allowed";
    case 413:
      return "Request body too large";
    case 415:
      return "Unsupported content encoding";
    case 417:
      return "Expectation failed";
    case 431:
      return "Request header fields too large";
    case 507:
      return "Insufficient storage";
    default:
      return "Internal error";
  }
}

RestAnswer MakeRefusal(uint16_t status)
{
  RestAnswer answer;
  answer.status = status;
  if (status == 405)
  {
    answer.headers.emplace_back("Allow", "GET,HEAD,POST,PUT,DELETE");
  }
  Json::Value body(Json::objectValue);
  body["HttpStatus"] = status;
  body["Message"] = DescribeStatus(status);
  answer.SetJson(ToStyledJson(body));
  return answer;
}

// Text that a field may carry: a CR or LF would end the field (and let a
// handler's value write fields or an answer of its own), a NUL cuts it.
bool IsFieldText(const std::string& text)
{
  return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// "answer" as HTTP, with the headers that every answer carries
// (AddSecurityHeaders). Throws std::exception for what HTTP cannot carry: a
// status outside 100-999, a field with CR, LF or NUL, or one over 64 KiB.
void BuildResponse(RestAnswer& answer, unsigned version, http::response<http::string_body>& response)
{
  AddSecurityHeaders(answer);
  if (answer.status < 100 || answer.status > 999)
  {
    throw std::invalid_argument("HTTP status " + std::to_string(answer.status));
  }
  response.version(version);
  response.result(answer.status);
  for (const auto& header : answer.headers)
  {
    if (header.first.empty() || !IsFieldText(header.first) || !IsFieldText(header.second))
    {
      throw std::invalid_argument("a header that HTTP cannot carry");
    }
    response.set(header.first, header.second);
  }
  if (!answer.body.empty() || answer.file || !answer.contentType.empty())
  {
    if (!IsFieldText(answer.contentType))
    {
      throw std::invalid_argument("a content type that HTTP cannot carry");
    }
    response.set(http::field::content_type,
                 answer.contentType.empty() ? "application/octet-stream" : answer.contentType);
  }
  response.body() = std::move(answer.body);
}

// A head or body that breaks HTTP's syntax (as opposed to a lost connection).
bool IsMalformed(const beast::error_code& error)
{
  return error.category() == http::make_error_code(http::error::bad_target).category() &&
         error != http::error::end_of_stream && error != http::error::partial_message;
}

}  // namespace

std::unique_ptr<ConnectionLimiter::Slot> ConnectionLimiter::TryAcquire(
    const std::shared_ptr<ConnectionLimiter>& limiter, const std::string& address)
{
  {
    std::lock_guard<std::mutex> lock(limiter->mutex_);
    unsigned& open = limiter->open_[address];
    if ((limiter->perAddress_ != 0 && open >= limiter->perAddress_) || limiter->openTotal_ >= limiter->total_)
    {
      if (open == 0)
      {
        limiter->open_.erase(address);
      }
      return nullptr;
    }
    open++;
    limiter->openTotal_++;
  }
  return std::make_unique<Slot>(limiter, address);
}

void ConnectionLimiter::Release(const std::string& address)
{
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = open_.find(address);
  if (found != open_.end() && --found->second == 0)
  {
    open_.erase(found);
  }
  openTotal_--;
}

template <typename Stream>
HttpConnection<Stream>::HttpConnection(std::shared_ptr<const HttpConnectionContext> context, Stream stream,
                                       std::unique_ptr<ConnectionLimiter::Slot> slot)
    : context_(std::move(context)), stream_(std::move(stream)), slot_(std::move(slot))
{
}

template <typename Stream>
void HttpConnection<Stream>::SetDeadline(Clock::duration duration)
{
  beast::get_lowest_layer(stream_).expires_after(duration);
}

template <typename Stream>
std::vector<char>& HttpConnection<Stream>::Chunk()
{
  if (chunk_.empty())
  {
    chunk_.resize(64 * 1024);
  }
  return chunk_;
}

template <typename Stream>
void HttpConnection<Stream>::Run()
{
  auto self = this->shared_from_this();
  if constexpr (std::is_same_v<Stream, beast::tcp_stream>)
  {
    net::dispatch(stream_.get_executor(), [self] { self->ReadHead(); });
  }
  else
  {
    net::dispatch(beast::get_lowest_layer(stream_).get_executor(),
                  [self]
                  {
                    self->SetDeadline(std::chrono::seconds(self->context_->settings.headTimeoutSeconds));
                    self->stream_.async_handshake(net::ssl::stream_base::server,
                                                  [self](beast::error_code error)
                                                  {
                                                    if (!error)
                                                    {
                                                      self->ReadHead();
                                                    }
                                                  });
                  });
  }
}

template <typename Stream>
void HttpConnection<Stream>::ReadHead()
{
  parser_.emplace();
  head_ = HttpRequestHead();
  parser_->header_limit(context_->settings.maximumHeadSize);
  // The limits are checked by the decoder, after the head filter: an
  // unauthenticated client gets 401, whatever size it announces.
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  decoder_.reset();
  SetDeadline(std::chrono::seconds(context_->settings.headTimeoutSeconds));
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = this->shared_from_this()](beast::error_code error, size_t)
                          { self->OnHead(error); });
}

template <typename Stream>
void HttpConnection<Stream>::OnHead(beast::error_code error)
{
  if (error)
  {
    if (error == http::error::header_limit)
    {
      Refuse(431, true);
    }
    else if (IsMalformed(error))
    {
      Refuse(400, true);
    }
    // Otherwise the client went away or was too slow: nothing to answer.
    return;
  }

  const auto& message = parser_->get();
  keepAlive_ = message.keep_alive();
  // A Transfer-Encoding that ReadRequestHead refuses may hide a body that the
  // parser did not see: a refusal closes the connection, as for any body,
  // rather than read that body's bytes as the next request.
  const bool hasBody = !parser_->is_done() || message.count(http::field::transfer_encoding) != 0;
  const uint16_t status = ReadRequestHead(message.base(), head_);
  head_.request.clientAddress = slot_->GetAddress();
  requestLine_ = std::string(MethodToString(head_.request.method)) + " " + head_.request.uri;
  if (status != 0)
  {
    Refuse(status, hasBody);
    return;
  }

  RestAnswer refusal;
  if (context_->headFilter && !context_->headFilter(head_.request, refusal))
  {
    Answer(std::move(refusal), hasBody);
    return;
  }

  if (!hasBody)
  {
    Dispatch();
    return;
  }
  const auto announced = parser_->content_length();
  if (announced && *announced > context_->settings.bodyLimits.maximumSize)
  {
    Refuse(413, true);
    return;
  }
  const auto& settings = context_->settings;
  const bool toFile =
      !settings.bodyFileFolder.empty() && settings.acceptsBodyFile && settings.acceptsBodyFile(head_.request);
  decoder_.emplace(head_.encoding, settings.bodyLimits, toFile ? settings.bodyFileFolder : std::string());
  if (announced)
  {
    decoder_->Reserve(*announced);
  }
  bodyStart_ = Clock::now();
  bodyReceived_ = 0;
  if (head_.expectsContinue)
  {
    ContinueBody();
  }
  else
  {
    ReadBody();
  }
}

template <typename Stream>
void HttpConnection<Stream>::ContinueBody()
{
  auto interim =
      std::make_shared<http::response<http::empty_body>>(http::status::continue_, parser_->get().version());
  pendingWrite_ = interim;
  SetDeadline(std::chrono::seconds(context_->settings.bodyTimeoutSeconds));
  http::async_write(stream_, *interim,
                    [self = this->shared_from_this()](beast::error_code error, size_t)
                    {
                      self->pendingWrite_.reset();
                      if (!error)
                      {
                        self->ReadBody();
                      }
                    });
}

template <typename Stream>
void HttpConnection<Stream>::ReadBody()
{
  const auto& settings = context_->settings;
  const auto allowed = std::chrono::seconds(settings.bodyTimeoutSeconds) +
                       std::chrono::seconds(bodyReceived_ / std::max<uint32_t>(settings.minimumBodyRate, 1));
  beast::get_lowest_layer(stream_).expires_at(bodyStart_ + allowed);
  // Beast sizes each socket read by the buffer's free capacity, which after a
  // small header is a few hundred bytes: without this, a 5 MiB body over plain
  // TCP costs thousands of system calls.
  buffer_.reserve(Chunk().size());
  parser_->get().body().data = Chunk().data();
  parser_->get().body().size = chunk_.size();
  http::async_read(stream_, buffer_, *parser_,
                   [self = this->shared_from_this()](beast::error_code error, size_t)
                   { self->OnBody(error); });
}

template <typename Stream>
void HttpConnection<Stream>::OnBody(beast::error_code error)
{
  if (error == http::error::need_buffer)
  {
    error = {};
  }
  if (error)
  {
    if (IsMalformed(error))
    {
      Refuse(400, true);  // a bad chunk
    }
    return;  // cut short: never handed over
  }
  const size_t received = chunk_.size() - parser_->get().body().size;
  bodyReceived_ += received;
  HttpBodyDecoder::Result result = decoder_->Append(chunk_.data(), received);
  if (result == HttpBodyDecoder::Result_Success && parser_->is_done())
  {
    result = decoder_->Finish();
  }
  if (result == HttpBodyDecoder::Result_CannotStore)
  {
    LogError("Cannot keep the body of " + requestLine_ +
             " in a temporary file: " + std::strerror(decoder_->GetStoreError()));
    Refuse(507, true);
    return;
  }
  if (result != HttpBodyDecoder::Result_Success)
  {
    Refuse(result == HttpBodyDecoder::Result_TooLarge ? 413 : 400, true);
    return;
  }
  if (parser_->is_done())
  {
    buffer_.shrink_to_fit();  // a kept-alive connection waits for its next head with no more than it holds
    head_.request.body = decoder_->TakeBody();
    head_.request.bodyFile = decoder_->TakeFile();
    decoder_.reset();
    Dispatch();
  }
  else
  {
    ReadBody();
  }
}

template <typename Stream>
void HttpConnection<Stream>::Dispatch()
{
  auto self = this->shared_from_this();
  auto request = std::make_shared<RestRequest>(std::move(head_.request));
  net::post(*context_->handlerPool,
            [self, request]() mutable
            {
              RestAnswer answer;
              try
              {
                self->context_->handler(*request, answer);
              }
              catch (...)
              {
                // The handler promises not to throw; an answer is still due.
                answer = MakeRefusal(500);
              }
              // What a large body left behind (its pieces, a handler's many
              // small allocations, such as the parts of a STOW-RS body read
              // from its file) goes back to the system, instead of staying in
              // the allocator's free lists for the life of the process.
              const bool large = request->body.size() >= kTrimAfterBodySize ||
                                 (request->bodyFile && request->bodyFile->GetSize() >= kTrimAfterBodySize);
              request.reset();
              if (large)
              {
                malloc_trim(0);
              }
              net::post(beast::get_lowest_layer(self->stream_).get_executor(),
                        [self, answer = std::move(answer)]() mutable
                        { self->Answer(std::move(answer), false); });
            });
}

template <typename Stream>
void HttpConnection<Stream>::Refuse(uint16_t status, bool close)
{
  Answer(MakeRefusal(status), close);
}

template <typename Stream>
void HttpConnection<Stream>::Answer(RestAnswer answer, bool close)
{
  close = close || !keepAlive_;
  const unsigned version = parser_ && parser_->get().version() == 10 ? 10 : 11;
  auto response = std::make_shared<http::response<http::string_body>>();
  // A file answer: this response is its head only, the file follows.
  std::shared_ptr<const OpenedFile> file = std::move(answer.file);
  try
  {
    BuildResponse(answer, version, *response);
  }
  catch (const std::exception& e)
  {
    // What a handler answered cannot be sent: an internal error, rather
    // than an exception out of the network thread.
    LogError("Cannot send the answer to " + requestLine_ + ": " + e.what());
    RestAnswer refusal = MakeRefusal(500);
    *response = http::response<http::string_body>();
    BuildResponse(refusal, version, *response);
    file.reset();
  }
  response->keep_alive(!close);
  response->prepare_payload();
  if (file)
  {
    response->content_length(file->GetSize());
  }
  if (head_.isHead)
  {
    response->body().clear();  // the Content-Length of the GET answer stays
    file.reset();
  }
  pendingWrite_ = response;
  const auto& settings = context_->settings;
  SetDeadline(
      std::chrono::seconds(settings.bodyTimeoutSeconds) +
      std::chrono::seconds(response->body().size() / std::max<uint32_t>(settings.minimumBodyRate, 1)));
  http::async_write(stream_, *response,
                    [self = this->shared_from_this(), close, file = std::move(file)](beast::error_code error,
                                                                                     size_t) mutable
                    {
                      if (file && !error)
                      {
                        self->pendingWrite_.reset();
                        self->WriteFileBody(std::move(file), close);
                      }
                      else
                      {
                        self->OnWritten(error, close);
                      }
                    });
}

template <typename Stream>
void HttpConnection<Stream>::WriteFileBody(std::shared_ptr<const OpenedFile> file, bool close)
{
  // A connection closed before the whole file is written is reset rather
  // than ended in order, so that the client cannot take a cut file for a
  // whole one, and the system frees what it still holds to send at once.
  beast::error_code ignored;
  beast::get_lowest_layer(stream_).socket().set_option(net::socket_base::linger(true, 0), ignored);
  answerFile_ = std::move(file);
  answerFileOffset_ = 0;
  pieceBegin_ = 0;
  pieceEnd_ = 0;
  WriteFilePiece(close);
}

template <typename Stream>
void HttpConnection<Stream>::WriteFilePiece(bool close)
{
  if (pieceBegin_ == pieceEnd_)
  {
    const uint64_t size = answerFile_->GetSize();
    if (answerFileOffset_ == size)
    {
      answerFile_.reset();
      beast::error_code ignored;
      beast::get_lowest_layer(stream_).socket().set_option(net::socket_base::linger(false, 0), ignored);
      OnWritten({}, close);
      return;
    }
    std::vector<char>& chunk = Chunk();
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - answerFileOffset_));
    const ssize_t count = answerFile_->ReadAt(chunk.data(), wanted, answerFileOffset_);
    if (count <= 0)
    {
      const int reason = errno;
      LogError("Cannot read the file answered to " + requestLine_ + ": " +
               (count < 0 ? std::string(std::strerror(reason)) : "it is shorter than announced"));
      answerFile_.reset();
      Close();
      return;
    }
    answerFileOffset_ += static_cast<uint64_t>(count);
    pieceBegin_ = 0;
    pieceEnd_ = static_cast<size_t>(count);
  }
  // Counted from the last progress: a slow reader that keeps taking is
  // served to the end, whatever the file's size.
  SetDeadline(std::chrono::seconds(context_->settings.stalledAnswerSeconds));
  stream_.async_write_some(net::buffer(chunk_.data() + pieceBegin_, pieceEnd_ - pieceBegin_),
                           [self = this->shared_from_this(), close](beast::error_code error, size_t size)
                           { self->OnFilePieceWritten(error, size, close); });
}

template <typename Stream>
void HttpConnection<Stream>::OnFilePieceWritten(beast::error_code error, size_t size, bool close)
{
  if (error)
  {
    if (error == beast::error::timeout)
    {
      LogInfo("Dropped a client that took nothing of the answer to " + requestLine_ + " for " +
              std::to_string(context_->settings.stalledAnswerSeconds) + " s");
    }
    answerFile_.reset();
    return;  // the stream is closed (timeout) or broken: nothing more to do
  }
  pieceBegin_ += size;
  WriteFilePiece(close);
}

template <typename Stream>
void HttpConnection<Stream>::OnWritten(beast::error_code error, bool close)
{
  pendingWrite_.reset();
  if (error)
  {
    return;
  }
  if (close)
  {
    Linger();
  }
  else
  {
    ReadHead();
  }
}

template <typename Stream>
void HttpConnection<Stream>::Linger()
{
  if (lingered_ == 0)
  {
    SetDeadline(kLingerTime);
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>)
    {
      // The client sees the end of the answer at once.
      beast::error_code ignored;
      stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    }
  }
  if (lingered_ >= kLingerBytes)
  {
    Close();
    return;
  }
  // What the buffer holds already is part of what is dropped.
  lingered_ += buffer_.size() + 1;
  buffer_.consume(buffer_.size());
  stream_.async_read_some(net::buffer(Chunk()),
                          [self = this->shared_from_this()](beast::error_code error, size_t size)
                          {
                            self->lingered_ += size;
                            if (error)
                            {
                              self->Close();
                            }
                            else
                            {
                              self->Linger();
                            }
                          });
}

template <typename Stream>
void HttpConnection<Stream>::Close()
{
  // Over TLS no close_notify is sent: every answer carries its length, and
  // waiting for the client's own close_notify would hold the connection.
  auto& socket = beast::get_lowest_layer(stream_).socket();
  beast::error_code ignored;
  socket.shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

template class HttpConnection<beast::tcp_stream>;
template class HttpConnection<beast::ssl_stream<beast::tcp_stream>>;
}  // namespace VelkarnHost
