// The cost of building a STOW-RS body: the DicomWebClient's part layout in a
// ChunkedBuffer, flattened once, next to a plain copy of the same bytes.
// Before measuring, the layout below is checked against the body that the
// real DicomWebClient hands to the host, so the two cannot drift apart.

#include "Plugin/DicomWebClient.h"
#include "Tests/FakeHost/FakeHostInstall.h"
#include "VelkarnFramework/Sources/ChunkedBuffer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace
{
const char* const BOUNDARY = "0f6a3b9e-4d2c-4e51-9a77-3c5d8e2f1b60";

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

// The exact appends of DicomWebClient::AddDicom and Execute.
void AddPart(Velkarn::ChunkedBuffer& body, const std::string& boundary, const std::string& dicom)
{
  const std::string length = std::to_string(dicom.size());
  body.AddChunk("--", 2);
  body.AddChunk(boundary);
  body.AddChunk("\r\n", 2);
  body.AddChunk("Content-Length: ", 16);
  body.AddChunk(length);
  body.AddChunk("\r\n", 2);
  body.AddChunk("Content-Type: application/dicom", 31);
  body.AddChunk("\r\n", 2);
  body.AddChunk("\r\n", 2);
  body.AddChunk(dicom);
  body.AddChunk("\r\n", 2);
}

void BuildBody(std::string& target, const std::string& boundary, const std::vector<std::string>& parts)
{
  Velkarn::ChunkedBuffer body;
  for (const std::string& part : parts)
  {
    AddPart(body, boundary, part);
  }
  body.AddChunk("--" + boundary + "--");
  body.Flatten(target);
}

// The body that the real client sends for "parts", rebuilt with the client's
// own boundary; exits when the layouts differ.
void CheckLayoutAgainstTheClient()
{
  FakeHost& host = InstallFakeHost();
  FakeHost::RemoteHttpAnswer answer;
  answer.body = "{}";
  host.SetRemoteHttpAnswer(answer);

  const std::vector<std::string> parts = MakeParts(3, 1000);
  DicomWebClient client("http://127.0.0.1/dicom-web", {});
  for (size_t i = 0; i < parts.size(); i++)
  {
    client.AddDicom("1.2.3." + std::to_string(i), parts[i]);
  }
  client.Execute();

  const std::vector<FakeHost::RemoteHttpRequest> requests = host.GetRemoteHttpRequests();
  const std::string marker = "boundary=";
  const std::string contentType = requests.empty() ? "" : requests[0].FindHeader("Content-Type").value_or("");
  const size_t position = contentType.find(marker);
  std::string expected;
  if (position != std::string::npos)
  {
    BuildBody(expected, contentType.substr(position + marker.size()), parts);
  }
  if (requests.size() != 1 || position == std::string::npos || requests[0].body != expected)
  {
    std::cerr << "The benchmark's multipart layout differs from DicomWebClient's: update it" << std::endl;
    std::exit(EXIT_FAILURE);
  }
}

const bool layoutChecked_ = (CheckLayoutAgainstTheClient(), true);

void BM_MultipartBuild(benchmark::State& state)
{
  const std::vector<std::string> parts =
      MakeParts(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  std::string body;
  for (auto _ : state)
  {
    BuildBody(body, BOUNDARY, parts);
    benchmark::DoNotOptimize(body.data());
    benchmark::ClobberMemory();
    std::string().swap(body);  // a fresh body each time, as each batch gets
  }
  BuildBody(body, BOUNDARY, parts);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// The reference: the same number of bytes copied once into a new string.
void BM_PlainCopy(benchmark::State& state)
{
  const std::vector<std::string> parts =
      MakeParts(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  std::string source;
  BuildBody(source, BOUNDARY, parts);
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
