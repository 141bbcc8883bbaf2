#include "Host/Sources/DicomMemoryStream.h"

#include <algorithm>

namespace VelkarnHost
{
namespace
{
// The way back that a data set keeps for each value it skipped.
class MemoryStreamFactory : public DcmInputStreamFactory
{
public:
  MemoryStreamFactory(std::string_view content, size_t position) : content_(content), position_(position) {}

  DcmInputStream* create() const override { return new DicomMemoryInputStream(content_, position_); }
  DcmInputStreamFactory* clone() const override { return new MemoryStreamFactory(*this); }
  // DCMTK's list names only its own two kinds. Like a temporary file's, these
  // bytes have no file name that DCMTK could compare with one it writes to.
  DcmInputStreamFactoryType ident() const override { return DFT_DcmInputTempFileStreamFactory; }

private:
  const std::string_view content_;
  const size_t position_;
};
}  // namespace

DicomMemoryProducer::DicomMemoryProducer(std::string_view content, size_t position)
    : content_(content), position_(std::min(position, content.size()))
{
}

offile_off_t DicomMemoryProducer::read(void* buffer, offile_off_t length)
{
  const size_t count = Advance(length);
  std::copy_n(content_.data() + position_ - count, count, static_cast<char*>(buffer));
  return static_cast<offile_off_t>(count);
}

offile_off_t DicomMemoryProducer::skip(offile_off_t length)
{
  return static_cast<offile_off_t>(Advance(length));
}

void DicomMemoryProducer::putback(offile_off_t length)
{
  position_ -= std::min(position_, static_cast<size_t>(std::max<offile_off_t>(length, 0)));
}

size_t DicomMemoryProducer::Advance(offile_off_t length)
{
  const size_t count =
      std::min(content_.size() - position_, static_cast<size_t>(std::max<offile_off_t>(length, 0)));
  position_ += count;
  return count;
}

// The base class only keeps the producer's address until it is made, as
// DCMTK's own streams do.
DicomMemoryInputStream::DicomMemoryInputStream(std::string_view content, size_t start)
    : DcmInputStream(&producer_),
      content_(content),
      start_(std::min(start, content.size())),
      producer_(content_, start_)
{
}

DcmInputStreamFactory* DicomMemoryInputStream::newFactory() const
{
  if (currentProducer() != &producer_)
  {
    return nullptr;
  }
  return new MemoryStreamFactory(content_, start_ + static_cast<size_t>(tell()));
}
}  // namespace VelkarnHost
