#include "Host/Sources/DicomElementLengths.h"

#include <dcmtk/dcmdata/dctag.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace VelkarnHost
{
namespace
{
constexpr uint32_t kUndefinedLength = 0xffffffff;

class Walker
{
public:
  explicit Walker(const std::string& content)
      : data_(reinterpret_cast<const uint8_t*>(content.data())), size_(content.size())
  {
  }

  bool Run(std::string& error);

private:
  uint16_t Read16(size_t at) const
  {
    return bigEndian_ ? static_cast<uint16_t>(data_[at] << 8 | data_[at + 1])
                      : static_cast<uint16_t>(data_[at] | data_[at + 1] << 8);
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

  const uint8_t* data_;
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
    const uint8_t a = data_[position_ + 4];
    const uint8_t b = data_[position_ + 5];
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
    transferSyntax_.assign(reinterpret_cast<const char*>(data_ + position_ + header), length);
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
  if (size_ >= 132 && std::memcmp(data_ + 128, "DICM", 4) == 0)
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
    explicitVr_ = size_ >= 6 && IsVr(data_[4], data_[5]);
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

bool CheckElementLengths(const std::string& content, std::string& error)
{
  Walker walker(content);
  return walker.Run(error);
}
}  // namespace VelkarnHost
