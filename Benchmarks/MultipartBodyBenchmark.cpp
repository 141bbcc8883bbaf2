// The cost of building a STOW-RS body: the multipart body of the batching
// clients (parts gathered in a ChunkedBuffer, flattened once), next to a
// plain copy of the same bytes.

#include "Plugin/MultipartBody.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
std::vector<std::string> MakeParts(size_t count, size_t size)
{
  std::vector<std::string> parts;
  parts.reserve(count);
  for (size_t i = 0; i < count; i++)
  {
    std::string part(size, '\0');
    for (size_t j = 0; j < size; j++)
    {
      part[j] = static_cast<char>((i * 131 + j * 7) & 0xff);
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

// The body that DicomWebClient builds for these parts (its MultipartBody).
void BuildBody(std::string& target, const std::vector<std::string>& parts)
{
  MultipartBody body;
  for (const std::string& part : parts)
  {
    body.AddDicomPart(std::string(), part);
  }
  body.Close(target);
}

void BM_MultipartBuild(benchmark::State& state)
{
  const std::vector<std::string> parts =
      MakeParts(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  std::string body;
  for (auto _ : state)
  {
    BuildBody(body, parts);
    benchmark::DoNotOptimize(body.data());
    benchmark::ClobberMemory();
    std::string().swap(body);  // a fresh body each time, as each batch gets
  }
  BuildBody(body, parts);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// The reference: the same number of bytes copied once into a new string.
void BM_PlainCopy(benchmark::State& state)
{
  const std::vector<std::string> parts =
      MakeParts(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  std::string source;
  BuildBody(source, parts);
  for (auto _ : state)
  {
    std::string copy(source);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
}  // namespace

// 5 MiB of DICOM bytes in 50 parts of 100 KiB and in 5,000 parts of 1 KiB.
BENCHMARK(BM_MultipartBuild)->Args({50, 100 * 1024})->Args({5000, 1024})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainCopy)->Args({50, 100 * 1024})->Args({5000, 1024})->Unit(benchmark::kMicrosecond);
