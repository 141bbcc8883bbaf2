// GzipCompressor at level 6, as the peer client compresses each upload, on a
// DICOM-like file: a short header followed by a 16-bit image with smooth
// anatomy-like structure and a few bits of noise (random bytes would not
// compress and would say nothing about the real cost).

#include "VelkarnFramework/Sources/Compression/GzipCompressor.h"

#include <benchmark/benchmark.h>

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
}  // namespace

// 512 x 16 (16 KiB) and 512 x 512 (512 KiB) images, the two instance sizes of
// the end-to-end benchmark.
BENCHMARK(BM_GzipLevel6)->Arg(16)->Arg(512)->Unit(benchmark::kMicrosecond);
