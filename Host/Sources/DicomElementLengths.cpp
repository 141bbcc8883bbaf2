#include "Host/Sources/DicomElementLengths.h"

#include <dcmtk/dcmdata/dctag.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace VelkarnHost
{
namespace
{
constexpr uint32_t kUndefinedLength = 0xffffffff;

// The bytes the walk reads: a few around each element's header.
class Bytes
{
public:
  virtual ~Bytes() = default;
  virtual size_t Size() const = 0;
  virtual uint8_t At(size_t at) = 0;  // "at" below Size()
};

class MemoryBytes : public Bytes
{
public:
  explicit MemoryBytes(std::string_view content) : content_(content) {}
  size_t Size() const override { return content_.size(); }
  uint8_t At(size_t at) override { return static_cast<uint8_t>(content_[at]); }

private:
  std::string_view content_;
};

// A file read through a window, so that a large file costs the window only.
class FileBytes : public Bytes
{
public:
  FileBytes(int fd, uint64_t size) : fd_(fd), size_(static_cast<size_t>(size)) {}
  size_t Size() const override { return size_; }
  uint8_t At(size_t at) override
  {
    if (at < start_ || at >= start_ + window_.size())
    {
      window_.resize(std::min(kWindowSize, size_ - at));
      start_ = at;
      size_t read = 0;
      while (read < window_.size())
      {
        const ssize_t count =
            ::pread(fd_, &window_[read], window_.size() - read, static_cast<off_t>(at + read));
        if (count < 0 && errno == EINTR)
        {
          continue;
        }
        if (count <= 0)
        {
          failure_ = count < 0 ? errno : EIO;
          std::fill(window_.begin() + static_cast<std::ptrdiff_t>(read), window_.end(), 0);
          break;
        }
        read += static_cast<size_t>(count);
      }
    }
    return window_[at - start_];
  }
  int GetFailure() const { return failure_; }  // an errno value; 0: none

private:
  static constexpr size_t kWindowSize = 64 * 1024;
  const int fd_;
  const size_t size_;
  std::vector<uint8_t> window_;
  size_t start_ = 0;
  int failure_ = 0;
};

// UIDs are at most 64 characters: a longer transfer syntax is none that the
// walk knows.
constexpr uint32_t kMaximumUidLength = 64;

class Walker
{
public:
  explicit Walker(Bytes& bytes) : bytes_(bytes), size_(bytes.Size()) {}

  bool Run(std::string& error);

private:
  uint16_t Read16(size_t at) const
  {
    return bigEndian_ ? static_cast<uint16_t>(bytes_.At(at) << 8 | bytes_.At(at + 1))
                      : static_cast<uint16_t>(bytes_.At(at) | bytes_.At(at + 1) << 8);
  }
  uint32_t Read32(size_t at) const
  {
    return bigEndian_ ? static_cast<uint32_t>(Read16(at)) << 16 | Read16(at + 2)
                      : static_cast<uint32_t>(Read16(at + 2)) << 16 | Read16(at);
  }
  static bool IsVr(uint8_t a, uint8_t b) { return a >= 'A' && a <= 'Z' && b >= 'A' && b <= 'Z'; }
  static bool HasLongLength(uint8_t a, uint8_t b)
  {
    static const char* const longVrs[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                          "SV", "UC", "UN", "UR", "UT", "UV"};
    for (const char* vr : longVrs)
    {
      if (a == vr[0] && b == vr[1])
      {
        return true;
      }
    }
    return false;
  }

  enum Step
  {
    Step_Next,    // the element was checked; the walk goes on
    Step_Stop,    // something the walk does not follow: DCMTK judges
    Step_TooLong  // an element cannot fit ("error" says which)
  };
  Step Element(std::string& error);
  void ReadMetaInformation();

  Bytes& bytes_;
  size_t size_;
  size_t position_ = 0;
  bool bigEndian_ = false;
  bool explicitVr_ = true;
  bool inFragments_ = false;  // items are fragments of encapsulated pixel data
  std::string transferSyntax_;
};

Walker::Step Walker::Element(std::string& error)
{
  if (size_ - position_ < 8)
  {
    return Step_Stop;
  }
  const uint16_t group = Read16(position_);
  const uint16_t element = Read16(position_ + 2);

  size_t header = 8;
  uint32_t length = 0;
  bool sequence = false;
  bool bytes = false;  // OB, OW, UN: an undefined length means fragments or a nested data set
  if (group == 0xfffe)
  {
    // Items and delimiters: a 32-bit length and no VR, in every encoding.
    length = Read32(position_ + 4);
    if (element == 0xe0dd)
    {
      inFragments_ = false;
    }
    if (element != 0xe000 || !inFragments_ || length == kUndefinedLength)
    {
      position_ += header;  // an item of a sequence holds elements: entered
      return Step_Next;
    }
  }
  else if (explicitVr_)
  {
    const uint8_t a = bytes_.At(position_ + 4);
    const uint8_t b = bytes_.At(position_ + 5);
    if (!IsVr(a, b))
    {
      return Step_Stop;
    }
    if (HasLongLength(a, b))
    {
      if (size_ - position_ < 12)
      {
        return Step_Stop;
      }
      header = 12;
      length = Read32(position_ + 8);
    }
    else
    {
      length = Read16(position_ + 6);
    }
    sequence = (a == 'S' && b == 'Q');
    bytes = !sequence && (a == 'O' || (a == 'U' && b == 'N'));
    if (length == kUndefinedLength && a == 'U' && b == 'N')
    {
      return Step_Stop;  // a nested data set in implicit VR
    }
  }
  else
  {
    length = Read32(position_ + 4);
    sequence = DcmTag(group, element).getEVR() == EVR_SQ || length == kUndefinedLength;
  }

  if (length == kUndefinedLength)
  {
    if (!sequence && !bytes)
    {
      return Step_Stop;
    }
    inFragments_ = bytes;
    position_ += header;
    return Step_Next;
  }
  if (length > size_ - position_ - header)
  {
    char text[128];
    std::snprintf(text, sizeof(text), "element (%04X,%04X) announces %u bytes where %zu remain", group,
                  element, length, size_ - position_ - header);
    error = text;
    return Step_TooLong;
  }
  if (group == 0x0002 && element == 0x0010)
  {
    transferSyntax_.clear();
    for (uint32_t i = 0; i < length && length <= kMaximumUidLength; i++)
    {
      transferSyntax_.push_back(static_cast<char>(bytes_.At(position_ + header + i)));
    }
    while (!transferSyntax_.empty() && (transferSyntax_.back() == '\0' || transferSyntax_.back() == ' '))
    {
      transferSyntax_.pop_back();
    }
  }
  // A sequence of defined length is entered too, so that its items are checked.
  position_ += header + (sequence ? 0 : length);
  return Step_Next;
}

bool Walker::Run(std::string& error)
{
  if (size_ >= 132 && bytes_.At(128) == 'D' && bytes_.At(129) == 'I' && bytes_.At(130) == 'C' &&
      bytes_.At(131) == 'M')
  {
    // The file meta information: explicit VR little endian, group 0002.
    position_ = 132;
    while (size_ - position_ >= 8 && Read16(position_) == 0x0002)
    {
      const Step step = Element(error);
      if (step != Step_Next)
      {
        return step != Step_TooLong;
      }
    }
    if (transferSyntax_ == "1.2.840.10008.1.2")
    {
      explicitVr_ = false;
    }
    else if (transferSyntax_ == "1.2.840.10008.1.2.2")
    {
      bigEndian_ = true;
    }
    else if (transferSyntax_ == "1.2.840.10008.1.2.1.99")
    {
      return true;  // deflated: DCMTK inflates it as it reads
    }
  }
  else
  {
    // No meta information: guess the encoding the way a reader does.
    explicitVr_ = size_ >= 6 && IsVr(bytes_.At(4), bytes_.At(5));
  }

  while (position_ < size_)
  {
    const Step step = Element(error);
    if (step != Step_Next)
    {
      return step != Step_TooLong;
    }
  }
  return true;
}
}  // namespace

bool CheckElementLengths(std::string_view content, std::string& error)
{
  MemoryBytes bytes(content);
  return Walker(bytes).Run(error);
}

bool CheckElementLengths(int fd, uint64_t size, std::string& error)
{
  FileBytes bytes(fd, size);
  const bool fits = Walker(bytes).Run(error);
  if (bytes.GetFailure() != 0)
  {
    error = std::string("cannot read the file: ") + std::strerror(bytes.GetFailure());
    return false;
  }
  return fits;
}
}  // namespace VelkarnHost
