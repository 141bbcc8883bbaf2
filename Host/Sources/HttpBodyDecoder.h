#pragma once

#include "Host/Sources/TemporaryFile.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace VelkarnHost
{
// Limits of one request body, enforced while it is read.
struct HttpBodyLimits
{
  uint64_t maximumSize = static_cast<uint64_t>(1)
                         << 31;  // decoded bytes; bodies reach plug-ins with a 32-bit size
  // Bytes inflated per byte received, checked once "ratioThreshold" bytes
  // were inflated: a gzip bomb of zeros inflates about a thousand times, so
  // it is refused after a few MiB instead of after the size cap.
  uint64_t maximumRatio = 200;
  uint64_t ratioThreshold = static_cast<uint64_t>(8) << 20;
  // A body that may go to a file moves there once it has more decoded bytes
  // than this, and is then held in memory no more than this at a time.
  uint64_t memoryThreshold = static_cast<uint64_t>(4) << 20;
};

// Collects a request body as it arrives and undoes its Content-Encoding
// (identity, gzip or deflate) as a stream, so that neither the encoded nor the
// decoded body is ever held beyond the limits. Given a folder, a body that
// grows beyond the memory threshold is written to a temporary file there
// instead of memory, so that a large upload (a small gzip body inflating to
// a GiB) costs disk space, not memory. Used by one connection at a time; not
// thread-safe.
class HttpBodyDecoder
{
public:
  enum Encoding
  {
    Encoding_Identity,
    Encoding_Gzip,     // RFC 1952; concatenated members are one body
    Encoding_Deflate,  // the zlib format of HTTP's "deflate"
  };

  enum Result
  {
    Result_Success,
    Result_TooLarge,     // over the size or ratio limit: 413
    Result_Malformed,    // not the announced encoding, or cut short: 400
    Result_CannotStore,  // the temporary file cannot be made or written (e.g. a full disk): 507
  };

  // "fileFolder": where a large body goes; empty: the body stays in memory.
  HttpBodyDecoder(Encoding encoding, const HttpBodyLimits& limits, const std::string& fileFolder = "");
  ~HttpBodyDecoder();

  HttpBodyDecoder(const HttpBodyDecoder&) = delete;
  HttpBodyDecoder& operator=(const HttpBodyDecoder&) = delete;

  // Parses a Content-Encoding value ("gzip", "x-gzip", "deflate", "identity"
  // or absent, case-insensitive); false for any other coding or a list.
  static bool ParseEncoding(const std::string& contentEncoding, Encoding& encoding);

  // Room for a body of this announced size (capped by the limit and a modest
  // first step, since the announcement may be a lie).
  void Reserve(uint64_t announcedSize);

  // Appends received bytes. Once a call fails, later calls fail the same way.
  [[nodiscard]] Result Append(const void* data, size_t size);

  // The body is complete: a compressed stream must have ended.
  [[nodiscard]] Result Finish();

  // The decoded body; call after Finish() succeeded. It is either in memory
  // or, when TakeFile() is not null, wholly in that file (the string is then
  // empty).
  std::string TakeBody() { return std::move(body_); }
  std::unique_ptr<TemporaryFile> TakeFile() { return std::move(file_); }

  // The system's reason (errno) after Result_CannotStore.
  int GetStoreError() const { return storeError_; }

private:
  Result Inflate(const unsigned char* data, size_t size);
  // Decoded bytes so far, in memory and in the file.
  uint64_t GetDecodedSize() const { return inFile_ + body_.size(); }
  // Moves what memory holds to the file once it is over the threshold.
  Result Spill();

  Encoding encoding_;
  HttpBodyLimits limits_;
  z_stream stream_{};
  bool streamReady_ = false;
  bool streamEnded_ = false;  // the last member ended with no byte after it yet
  uint64_t received_ = 0;
  Result failure_ = Result_Success;
  std::string body_;
  std::string fileFolder_;
  std::unique_ptr<TemporaryFile> file_;
  uint64_t inFile_ = 0;
  int storeError_ = 0;
};
}  // namespace VelkarnHost
