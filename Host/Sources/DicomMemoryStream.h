#pragma once

#include <dcmtk/dcmdata/dcistrma.h>

#include <cstddef>
#include <string_view>

namespace VelkarnHost
{
// Reads bytes held in memory for DCMTK.
class DicomMemoryProducer : public DcmProducer
{
public:
  DicomMemoryProducer(std::string_view content, size_t position);

  OFBool good() const override { return OFTrue; }
  OFCondition status() const override { return EC_Normal; }
  OFBool eos() override { return position_ >= content_.size(); }
  offile_off_t avail() override { return static_cast<offile_off_t>(content_.size() - position_); }
  offile_off_t read(void* buffer, offile_off_t length) override;
  offile_off_t skip(offile_off_t length) override;
  void putback(offile_off_t length) override;

private:
  // Moves up to "length" bytes on; returns how many.
  size_t Advance(offile_off_t length);

  const std::string_view content_;
  size_t position_;
};

// A DCMTK input stream over bytes held in memory (or mapped from a file) that
// DCMTK may come back to, as it does to a file: a value longer than the read
// limit is then skipped, and read only if asked for, instead of being copied
// (DcmInputBufferStream offers no way back, so DCMTK copies every value). The
// bytes must outlive the stream and every data set read from it, which keeps
// a way back to them. Part of the DCMTK adapter.
class DicomMemoryInputStream : public DcmInputStream
{
public:
  // Reads "content" from "start" on.
  explicit DicomMemoryInputStream(std::string_view content, size_t start = 0);

  // Null once a compression filter is installed (a deflated data set): the
  // way back would have to inflate again.
  DcmInputStreamFactory* newFactory() const override;

private:
  const std::string_view content_;
  const size_t start_;
  DicomMemoryProducer producer_;
};
}  // namespace VelkarnHost
