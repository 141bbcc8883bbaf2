#include "Host/Sources/HttpBodyDecoder.h"

#include "Host/Sources/UriTools.h"

#include <algorithm>
#include <cerrno>

namespace VelkarnHost
{
namespace
{
// A first reservation beyond this would let a false Content-Length take
// memory that the body never fills.
constexpr uint64_t kMaximumFirstReservation = static_cast<uint64_t>(64) << 20;
constexpr size_t kInflateStep = 64 * 1024;
// The first step for a piece of input: four times its size, at least this.
// The body grows by the step before inflating (zero-filled), so a small
// upload (a 2 KiB instance) does not fill 64 KiB for each piece it brings.
constexpr size_t kSmallestInflateStep = 4 * 1024;
}  // namespace

HttpBodyDecoder::HttpBodyDecoder(Encoding encoding, const HttpBodyLimits& limits,
                                 const std::string& fileFolder)
    : encoding_(encoding), limits_(limits), fileFolder_(fileFolder)
{
  if (encoding_ != Encoding_Identity)
  {
    // 15: the largest window; +16 gzip only, or the zlib format for deflate.
    if (inflateInit2(&stream_, encoding_ == Encoding_Gzip ? 15 + 16 : 15) != Z_OK)
    {
      failure_ = Result_TooLarge;  // zlib could not allocate its state
    }
    else
    {
      streamReady_ = true;
    }
  }
}

HttpBodyDecoder::~HttpBodyDecoder()
{
  if (streamReady_)
  {
    inflateEnd(&stream_);
  }
}

bool HttpBodyDecoder::ParseEncoding(const std::string& contentEncoding, Encoding& encoding)
{
  const std::string value = ToLowerAscii(contentEncoding);
  if (value.empty() || value == "identity")
  {
    encoding = Encoding_Identity;
  }
  else if (value == "gzip" || value == "x-gzip")
  {
    encoding = Encoding_Gzip;
  }
  else if (value == "deflate")
  {
    encoding = Encoding_Deflate;
  }
  else
  {
    return false;
  }
  return true;
}

void HttpBodyDecoder::Reserve(uint64_t announcedSize)
{
  uint64_t size = std::min({announcedSize, limits_.maximumSize, kMaximumFirstReservation});
  if (!fileFolder_.empty())
  {
    size = std::min(size, limits_.memoryThreshold);  // the rest goes to the file
  }
  body_.reserve(static_cast<size_t>(size));
}

HttpBodyDecoder::Result HttpBodyDecoder::Append(const void* data, size_t size)
{
  if (failure_ != Result_Success || size == 0)
  {
    return failure_;
  }
  received_ += size;
  if (encoding_ == Encoding_Identity)
  {
    if (received_ > limits_.maximumSize)
    {
      failure_ = Result_TooLarge;
    }
    else
    {
      body_.append(static_cast<const char*>(data), size);
      failure_ = Spill();
    }
    return failure_;
  }
  failure_ = Inflate(static_cast<const unsigned char*>(data), size);
  return failure_;
}

HttpBodyDecoder::Result HttpBodyDecoder::Inflate(const unsigned char* data, size_t size)
{
  stream_.next_in = const_cast<unsigned char*>(data);
  stream_.avail_in = static_cast<uInt>(size);  // callers hand at most one read buffer
  bool outputFull = false;                     // zlib may hold more output than it could write
  // Doubled each time zlib fills it, up to kInflateStep.
  size_t nextStep = std::min(kInflateStep, std::max(kSmallestInflateStep, 4 * size));
  while (stream_.avail_in > 0 || outputFull)
  {
    if (streamEnded_)
    {
      // Another gzip member follows the one that ended.
      if (encoding_ != Encoding_Gzip || inflateReset(&stream_) != Z_OK)
      {
        return Result_Malformed;
      }
      streamEnded_ = false;
    }
    // Room for one byte beyond the limit: enough to know it is exceeded.
    const size_t before = body_.size();
    const size_t step =
        static_cast<size_t>(std::min<uint64_t>(nextStep, limits_.maximumSize + 1 - GetDecodedSize()));
    body_.resize(before + step);
    stream_.next_out = reinterpret_cast<unsigned char*>(&body_[before]);
    stream_.avail_out = static_cast<uInt>(step);
    const int status = inflate(&stream_, Z_NO_FLUSH);
    outputFull = (stream_.avail_out == 0);
    if (outputFull)
    {
      nextStep = std::min(kInflateStep, 2 * nextStep);
    }
    body_.resize(before + (step - stream_.avail_out));
    if (status == Z_STREAM_END)
    {
      streamEnded_ = true;
      outputFull = false;
    }
    else if (status == Z_BUF_ERROR)
    {
      // No progress was possible: all input is used and nothing is pending.
      outputFull = false;
    }
    else if (status != Z_OK)
    {
      return status == Z_MEM_ERROR ? Result_TooLarge : Result_Malformed;
    }
    const uint64_t decoded = GetDecodedSize();
    if (decoded > limits_.maximumSize)
    {
      return Result_TooLarge;
    }
    if (decoded >= limits_.ratioThreshold && decoded / received_ > limits_.maximumRatio)
    {
      return Result_TooLarge;
    }
    const Result spilled = Spill();
    if (spilled != Result_Success)
    {
      return spilled;
    }
  }
  return Result_Success;
}

HttpBodyDecoder::Result HttpBodyDecoder::Spill()
{
  if (fileFolder_.empty() || body_.size() <= limits_.memoryThreshold)
  {
    return Result_Success;
  }
  if (!file_)
  {
    file_ = TemporaryFile::Create(fileFolder_, storeError_);
    if (!file_)
    {
      return Result_CannotStore;
    }
  }
  if (!file_->Append(body_.data(), body_.size()))
  {
    storeError_ = errno;
    file_.reset();
    return Result_CannotStore;
  }
  inFile_ += body_.size();
  body_.clear();  // its capacity is kept for what comes next
  return Result_Success;
}

HttpBodyDecoder::Result HttpBodyDecoder::Finish()
{
  if (failure_ != Result_Success)
  {
    return failure_;
  }
  if (encoding_ != Encoding_Identity && !streamEnded_)
  {
    // An empty body carries no compressed stream at all: it is empty.
    failure_ = (received_ == 0 ? Result_Success : Result_Malformed);
  }
  if (failure_ == Result_Success && file_ && !body_.empty())
  {
    // A body that went to the file goes there whole.
    if (!file_->Append(body_.data(), body_.size()))
    {
      storeError_ = errno;
      file_.reset();
      failure_ = Result_CannotStore;
    }
    else
    {
      inFile_ += body_.size();
      std::string().swap(body_);
    }
  }
  return failure_;
}
}  // namespace VelkarnHost
