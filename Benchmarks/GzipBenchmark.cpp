// GzipCompressor at level 6, as the peer client compresses each upload, next
// to zlib's gzip at the same level (what the compressor used before), on a
// DICOM-like file: a short header followed by a 16-bit image with smooth
// anatomy-like structure and a few bits of noise (random bytes would not
// compress and would say nothing about the real cost).

#include "VelkarnFramework/Sources/Compression/GzipCompressor.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace
{
std::string MakeDicomLikeFile(unsigned width, unsigned height)
{
  std::string file(128, '\0');
  file += "DICM";
  file += std::string(400, 'H');  // stands for the group 0002 and patient/study tags
  uint32_t noise = 12345;
  for (unsigned y = 0; y < height; y++)
  {
    for (unsigned x = 0; x < width; x++)
    {
      noise = noise * 1664525u + 1013904223u;
      const double structure = 1000.0 + 400.0 * std::sin(x / 37.0) * std::cos(y / 53.0);
      const uint16_t value = static_cast<uint16_t>(structure) + static_cast<uint16_t>((noise >> 24) & 0x0f);
      file.push_back(static_cast<char>(value & 0xff));
      file.push_back(static_cast<char>(value >> 8));
    }
  }
  return file;
}

void BM_GzipLevel6(benchmark::State& state)
{
  const std::string file = MakeDicomLikeFile(512, static_cast<unsigned>(state.range(0)));
  Velkarn::GzipCompressor compressor;
  compressor.SetCompressionLevel(6);
  std::string compressed;
  for (auto _ : state)
  {
    compressor.Compress(compressed, file.data(), file.size());
    benchmark::DoNotOptimize(compressed.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
  state.counters["ratio"] = static_cast<double>(file.size()) / static_cast<double>(compressed.size());
}

// zlib's deflate with gzip framing (window bits 15 + 16), level 6, in one call.
void BM_ZlibGzipLevel6(benchmark::State& state)
{
  const std::string file = MakeDicomLikeFile(512, static_cast<unsigned>(state.range(0)));
  std::string compressed(compressBound(static_cast<uLong>(file.size())) + 1024, '\0');
  size_t compressedSize = 0;
  for (auto _ : state)
  {
    z_stream stream = {};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data()));
    stream.avail_in = static_cast<uInt>(file.size());
    stream.next_out = reinterpret_cast<Bytef*>(&compressed[0]);
    stream.avail_out = static_cast<uInt>(compressed.size());
    if (deflateInit2(&stream, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK ||
        deflate(&stream, Z_FINISH) != Z_STREAM_END)
    {
      state.SkipWithError("zlib failed");
      break;
    }
    compressedSize = stream.total_out;
    deflateEnd(&stream);
    benchmark::DoNotOptimize(compressed.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
  state.counters["ratio"] = static_cast<double>(file.size()) / static_cast<double>(compressedSize);
}

// A small instance's whole trip through gzip: compressed at level 6 as the
// peer client would, then inflated with zlib as the receiving host does
// (one inflate stream per upload). The argument is the file's size; "saved"
// is what compression takes off the upload, in bytes per file. Random pixel
// data (the small work set of the end-to-end benchmark) when the second
// argument is 0, the image of MakeDicomLikeFile otherwise.
void BM_GzipSmallFileRoundTrip(benchmark::State& state)
{
  const size_t fileBytes = static_cast<size_t>(state.range(0));
  std::string file = MakeDicomLikeFile(256, static_cast<unsigned>(fileBytes / 512 + 1));
  file.resize(fileBytes);
  if (state.range(1) == 0)
  {
    uint32_t noise = 777;
    for (size_t i = 532; i < file.size(); i++)
    {
      noise = noise * 1664525u + 1013904223u;
      file[i] = static_cast<char>(noise >> 24);
    }
  }
  Velkarn::GzipCompressor compressor;
  compressor.SetCompressionLevel(6);
  std::string compressed;
  std::string inflated(fileBytes + 1, '\0');
  for (auto _ : state)
  {
    compressor.Compress(compressed, file.data(), file.size());
    z_stream stream = {};
    stream.next_in = reinterpret_cast<Bytef*>(&compressed[0]);
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = reinterpret_cast<Bytef*>(&inflated[0]);
    stream.avail_out = static_cast<uInt>(inflated.size());
    if (inflateInit2(&stream, 15 + 16) != Z_OK || inflate(&stream, Z_FINISH) != Z_STREAM_END)
    {
      state.SkipWithError("zlib could not inflate");
      break;
    }
    inflateEnd(&stream);
    benchmark::DoNotOptimize(inflated.data());
  }
  state.counters["saved"] = static_cast<double>(file.size()) - static_cast<double>(compressed.size());
}
}  // namespace

// 512 x 16 (16 KiB) and 512 x 512 (512 KiB) images, the two instance sizes of
// the end-to-end benchmark.
BENCHMARK(BM_GzipLevel6)->Arg(16)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZlibGzipLevel6)->Arg(16)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GzipSmallFileRoundTrip)
    ->ArgsProduct({{1024, 2048, 4096, 8192, 16384}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
