// Memory of velkarn-host on every path where a peer decides the size: the
// answers of outgoing requests, the parts of a STOW-RS request and the
// inflated size of a gzip body are each bounded, and the host's resident
// memory stays far below what the peer sends.

#include "Sdk/VelkarnPluginSdk.h"
#include "Tests/Harness/DicomGenerator.h"
#include "Tests/Harness/HostProcess.h"
#include "Tests/Harness/HttpTestClient.h"
#include "Tests/Harness/ProcessMemory.h"
#include "Tests/Host/TestCompression.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <thread>

using namespace TestHarness;

namespace
{
constexpr uint64_t kMebibyte = 1024 * 1024;

std::string ToJsonText(const Json::Value& value)
{
  return Json::writeString(Json::StreamWriterBuilder(), value);
}

// AddressSanitizer keeps freed memory in quarantine and ThreadSanitizer adds
// shadow memory for every byte touched: resident memory says nothing of the
// host's own use there.
constexpr bool kMemoryIsMeaningful =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    false;
#else
    true;
#endif

// A destination on loopback whose answers to GET never end: chunks of 64 KiB
// until the client stops reading. Counts the bytes handed to the connection.
class EndlessAnswerServer
{
public:
  EndlessAnswerServer()
  {
    server_.Get(".*",
                [this](const httplib::Request&, httplib::Response& response)
                {
                  response.set_chunked_content_provider("application/json",
                                                        [this](size_t, httplib::DataSink& sink)
                                                        {
                                                          static const std::string piece(64 * 1024, ' ');
                                                          if (!sink.write(piece.data(), piece.size()))
                                                          {
                                                            return false;
                                                          }
                                                          sent_ += piece.size();
                                                          return true;
                                                        });
                });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~EndlessAnswerServer()
  {
    server_.stop();
    thread_.join();
  }

  std::string GetUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/answer"; }
  uint64_t GetSent() const { return sent_; }

private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<uint64_t> sent_{0};
};
const std::string kBoundary = "a1b2c3d4-memory";

std::string MakeMultipart(const std::vector<std::string>& parts)
{
  std::string body;
  for (const std::string& part : parts)
  {
    body += "--" + kBoundary + "\r\nContent-Type: application/dicom\r\n\r\n" + part + "\r\n";
  }
  return body + "--" + kBoundary + "--";
}

const std::map<std::string, std::string> kStowHeaders = {
    {"Content-Type", "multipart/related; type=\"application/dicom\"; boundary=" + kBoundary}};

Json::Value WithDicomWeb(Json::Value configuration = Json::Value(Json::objectValue))
{
  configuration["DicomWeb"]["Enable"] = true;
  return configuration;
}

size_t CountOccurrences(const std::string& text, const std::string& what)
{
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
  {
    count++;
  }
  return count;
}

// A DICOM instance whose pixel data is "pixelBytes" long, gzip-compressed as
// it is made, so that neither the test nor the host needs it whole in
// memory. Its pixels are mostly zeros with a few pseudo-random bytes every
// 256, which deflate shrinks about 30 times: far within the host's ratio
// limit. "crc" is the CRC-32 of the inflated file. With "lengthExcess", the
// Pixel Data element announces that many bytes more than follow it. "before"
// and "after" are compressed around the file (a multipart part's framing);
// "crc" and "inflatedSize" leave them out.
std::string MakeGzipDicom(uint64_t pixelBytes, uint32_t& crc, uint64_t& inflatedSize,
                          uint64_t lengthExcess = 0, const std::string& before = "",
                          const std::string& after = "")
{
  const std::string small = MakeDicomInstance(DicomInstanceSpec());
  // The generator ends the file with Pixel Data (7FE0,0010), OB, 16 bytes.
  const size_t pixelHeader = small.size() - 16 - 12;
  EXPECT_EQ(std::string("\xe0\x7f\x10\x00OB", 6), small.substr(pixelHeader, 6));
  std::string head = small.substr(0, pixelHeader + 8);
  for (int shift = 0; shift < 32; shift += 8)
  {
    head.push_back(static_cast<char>(((pixelBytes + lengthExcess) >> shift) & 0xff));
  }

  z_stream stream{};
  EXPECT_EQ(Z_OK, deflateInit2(&stream, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY));
  std::string compressed;
  std::string output(1 << 20, '\0');
  crc = crc32(0, nullptr, 0);
  inflatedSize = 0;
  const auto feed = [&](const std::string& input, int flush, bool ofTheFile = true)
  {
    if (ofTheFile)
    {
      crc = crc32(crc, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(input.size()));
      inflatedSize += input.size();
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    do
    {
      stream.next_out = reinterpret_cast<Bytef*>(&output[0]);
      stream.avail_out = static_cast<uInt>(output.size());
      deflate(&stream, flush);
      compressed.append(output.data(), output.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  };
  feed(before, Z_NO_FLUSH, false);
  feed(head, Z_NO_FLUSH);
  std::string block(1 << 20, '\0');
  uint32_t random = 12345;
  for (uint64_t done = 0; done < pixelBytes; done += block.size())
  {
    for (size_t i = 0; i < block.size(); i += 256)
    {
      random = random * 1103515245 + 12345;
      block[i] = static_cast<char>(random >> 24);
      block[i + 1] = static_cast<char>(random >> 16);
    }
    feed(block.substr(0, static_cast<size_t>(std::min<uint64_t>(block.size(), pixelBytes - done))),
         Z_NO_FLUSH);
  }
  feed(after, Z_FINISH, false);
  deflateEnd(&stream);
  return compressed;
}

uint32_t FileCrc(const std::string& path, uint64_t& size)
{
  std::ifstream file(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  uint32_t crc = crc32(0, nullptr, 0);
  size = 0;
  while (file.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || file.gcount() > 0)
  {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(file.gcount()));
    size += static_cast<uint64_t>(file.gcount());
  }
  return crc;
}

// The CRC-32 of every DICOM file in the storage (temporary files of writes
// have an extension), one per instance.
std::multiset<uint32_t> StoredFileCrcs(const std::string& storage)
{
  std::multiset<uint32_t> crcs;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(storage))
  {
    if (entry.is_regular_file() && entry.path().filename().string().find('.') == std::string::npos)
    {
      uint64_t size = 0;
      crcs.insert(FileCrc(entry.path().string(), size));
    }
  }
  return crcs;
}

// Files of the storage folder that "pid" still holds open or mapped after
// they were removed: a request body's unnamed temporary file that outlives
// its request.
size_t CountHeldRemovedFiles(pid_t pid, const std::string& storage)
{
  const std::string folder = std::filesystem::canonical(storage).string() + "/";
  const auto isHeld = [&](const std::string& target)
  { return target.find(folder) != std::string::npos && target.find("(deleted)") != std::string::npos; };
  size_t held = 0;
  const std::string process = "/proc/" + std::to_string(pid);
  for (const auto& entry : std::filesystem::directory_iterator(process + "/fd"))
  {
    std::error_code error;
    held += isHeld(std::filesystem::read_symlink(entry.path(), error).string());
  }
  std::ifstream maps(process + "/maps");
  for (std::string line; std::getline(maps, line);)
  {
    held += isHeld(line);
  }
  return held;
}

std::vector<std::string> ReferencedSopInstanceUids(const Json::Value& stowAnswer)
{
  std::vector<std::string> uids;
  for (const Json::Value& item : stowAnswer["00081199"]["Value"])
  {
    uids.push_back(item["00081155"]["Value"][0].asString());
  }
  return uids;
}
}  // namespace

TEST(HostMemory, AnEndlessAnswerFailsAtTheAnswerLimitWithItsReason)
{
  constexpr uint64_t limit = 8 * kMebibyte;
  EndlessAnswerServer destination;
  Json::Value configuration(Json::objectValue);
  configuration["Plugins"].append(GetSamplePluginPath());
  configuration["HttpMaximumAnswerSize"] = static_cast<Json::UInt64>(limit);
  HostProcess host(configuration);
  ASSERT_EQ(200, HttpTestClient(host.GetBaseUrl()).Get("/system").status);
  const uint64_t idle = ReadPeakResidentMemory(host.GetPid());

  // Four at once, as four peer uploads would. Without the limit each would
  // grow until the request's timeout.
  Json::Value call(Json::objectValue);
  call["Method"] = "GET";
  call["Url"] = destination.GetUrl();
  call["Timeout"] = 30;
  const auto start = std::chrono::steady_clock::now();
  std::vector<Json::Value> results(4);
  std::vector<std::thread> callers;
  for (Json::Value& result : results)
  {
    callers.emplace_back(
        [&]
        {
          HttpTestClient caller(host.GetBaseUrl());
          caller.SetTimeout(60);
          result = caller.Post("/sample/http", ToJsonText(call)).ToJson();
        });
  }
  for (std::thread& caller : callers)
  {
    caller.join();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  for (const Json::Value& result : results)
  {
    EXPECT_NE(0, result["Code"].asInt()) << result;
    EXPECT_EQ(VelkarnPluginHttpFailure_AnswerTooLarge, result["Failure"].asInt()) << result;
    EXPECT_EQ("", result["Body"].asString());
  }
  EXPECT_LT(seconds, 25.0);  // the limit ended them, not the timeout
  EXPECT_TRUE(host.WaitForLog("the answer exceeds 8388608 bytes (HttpMaximumAnswerSize)"));
  // What the socket buffers take beyond the limit, per request.
  EXPECT_LT(destination.GetSent(), 4 * (limit + 32 * kMebibyte));

  const uint64_t peak = ReadPeakResidentMemory(host.GetPid());
  std::cout << "four endless answers with an 8 MiB limit: " << destination.GetSent() / kMebibyte
            << " MiB sent in " << seconds << " s; host peak " << idle / kMebibyte << " -> "
            << peak / kMebibyte << " MiB" << std::endl;
  if (kMemoryIsMeaningful)
  {
    EXPECT_LT(peak - idle, 4 * 3 * limit);  // the answer, its copy for the plug-in, and slack
  }
}

TEST(HostMemory, StowRsRefusesMorePartsThanTheLimitBeforeStoringAny)
{
  Json::Value configuration = WithDicomWeb();
  configuration["StowMaximumParts"] = 3;
  HostProcess host(configuration);
  HttpTestClient client(host.GetBaseUrl());

  std::vector<std::string> instances;
  for (int i = 0; i < 4; i++)
  {
    DicomInstanceSpec spec;
    spec.sopInstanceUid = MakeUid();
    instances.push_back(MakeDicomInstance(spec));
  }
  const HttpTestAnswer tooMany = client.Post("/dicom-web/studies", MakeMultipart(instances), kStowHeaders);
  EXPECT_EQ(413, tooMany.status) << tooMany.body;
  EXPECT_EQ(0u, client.Get("/instances").ToJson().size());

  instances.pop_back();
  const HttpTestAnswer fits = client.Post("/dicom-web/studies", MakeMultipart(instances), kStowHeaders);
  EXPECT_EQ(200, fits.status) << fits.body;
  EXPECT_EQ(3u, client.Get("/instances").ToJson().size());
}

TEST(HostMemory, StowRsOfManyEmptyPartsCostsOneLogLineAndLittleMemory)
{
  HostProcess host(WithDicomWeb());
  HttpTestClient client(host.GetBaseUrl());
  client.SetTimeout(120);
  ASSERT_EQ(200, client.Get("/system").status);
  const uint64_t idle = ReadResidentMemory(host.GetPid());

  // As many empty parts as allowed: each is a failure of the answer, and the
  // log says it once.
  const HttpTestAnswer refused =
      client.Post("/dicom-web/studies", MakeMultipart(std::vector<std::string>(10000)), kStowHeaders);
  EXPECT_EQ(409, refused.status);
  EXPECT_EQ(10000u, refused.ToJson()["00081198"]["Value"].size());
  EXPECT_TRUE(
      host.WaitForLog("STOW-RS: 10000 of 10000 parts could not be stored, the first because: empty body"));
  EXPECT_EQ(1u, CountOccurrences(host.GetLog(), "STOW-RS"));

  // A million empty parts (13 MB), four times: each is refused when its
  // part 10,001 starts, and the host gives back what the requests took.
  const std::string million = MakeMultipart(std::vector<std::string>(1000000));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; i++)
  {
    const HttpTestAnswer answer = client.Post("/dicom-web/studies", million, kStowHeaders);
    EXPECT_EQ(413, answer.status);
    EXPECT_LT(answer.body.size(), 1000u);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(0u, client.Get("/instances").ToJson().size());
  EXPECT_EQ(1u, CountOccurrences(host.GetLog(), "STOW-RS: 10000 of"));

  const uint64_t after = ReadResidentMemory(host.GetPid());
  const uint64_t peak = ReadPeakResidentMemory(host.GetPid());
  std::cout << "four STOW-RS requests of a million empty parts (" << million.size() / kMebibyte
            << " MiB each) in " << seconds << " s: host " << idle / kMebibyte << " MiB before, peak "
            << peak / kMebibyte << " MiB, " << after / kMebibyte << " MiB after" << std::endl;
  if (kMemoryIsMeaningful)
  {
    EXPECT_LT(peak - idle, 200 * kMebibyte);
    EXPECT_LT(after, idle + 32 * kMebibyte);
  }
}

TEST(HostMemory, AGzipUploadInflatingToHundredsOfMebibytesIsStoredThroughADiskFile)
{
  HostProcess host;
  HttpTestClient client(host.GetBaseUrl());
  client.SetTimeout(120);
  ASSERT_EQ(200, client.Get("/system").status);
  const uint64_t idle = ReadPeakResidentMemory(host.GetPid());

  uint32_t crc = 0;
  uint64_t inflatedSize = 0;
  const std::string gzip = MakeGzipDicom(300 * kMebibyte, crc, inflatedSize);
  const auto start = std::chrono::steady_clock::now();
  const HttpTestAnswer stored = client.Post("/instances", gzip, {{"Content-Encoding", "gzip"}});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(200, stored.status) << stored.body;
  const uint64_t peak = ReadPeakResidentMemory(host.GetPid());
  std::cout << "gzip upload of " << gzip.size() / kMebibyte << " MiB inflating to "
            << inflatedSize / kMebibyte << " MiB stored in " << seconds << " s: host peak "
            << idle / kMebibyte << " -> " << peak / kMebibyte << " MiB" << std::endl;
  if (kMemoryIsMeaningful)
  {
    EXPECT_LT(peak - idle, 48 * kMebibyte);
  }

  // Stored whole, byte for byte; the body's own file is gone.
  const std::string id = stored.ToJson()["ID"].asString();
  EXPECT_EQ(inflatedSize, client.Get("/instances/" + id).ToJson()["FileSize"].asUInt64());
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(host.GetStorageDirectory()))
  {
    if (entry.is_regular_file() && entry.path().filename().string().find('.') == std::string::npos)
    {
      files.push_back(entry.path().string());
    }
  }
  ASSERT_EQ(1u, files.size());
  uint64_t storedSize = 0;
  EXPECT_EQ(crc, FileCrc(files[0], storedSize));
  EXPECT_EQ(inflatedSize, storedSize);

  // The same again is already stored; an equally large body whose pixel
  // data announces more bytes than follow is refused; neither leaves
  // anything behind.
  EXPECT_EQ("AlreadyStored",
            client.Post("/instances", gzip, {{"Content-Encoding", "gzip"}}).ToJson()["Status"].asString());
  const std::string cutShort = MakeGzipDicom(300 * kMebibyte, crc, inflatedSize, 2);
  const HttpTestAnswer refused = client.Post("/instances", cutShort, {{"Content-Encoding", "gzip"}});
  EXPECT_EQ(400, refused.status);
  EXPECT_NE(std::string::npos, refused.body.find("(7FE0,0010) announces")) << refused.body;
  size_t entries = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(host.GetStorageDirectory()))
  {
    entries += entry.is_regular_file() && entry.path().filename().string().find('.') == std::string::npos;
  }
  EXPECT_EQ(1u, entries);
}

TEST(HostMemory, UploadsPastTheMemoryThresholdAreStoredByteForByte)
{
  HostProcess host;
  HttpTestClient client(host.GetBaseUrl());
  struct
  {
    const char* what;
    bool gzip;
  } cases[] = {{"identity", false}, {"gzip", true}};
  for (const auto& item : cases)
  {
    DicomInstanceSpec spec;
    spec.sopInstanceUid = MakeUid();
    spec.pixelDataSize = 6 * kMebibyte;  // past the 4 MiB kept in memory
    const std::string dicom = MakeDicomInstance(spec);
    const HttpTestAnswer stored =
        item.gzip ? client.Post("/instances", HostTesting::Gzip(dicom), {{"Content-Encoding", "gzip"}})
                  : client.Post("/instances", dicom);
    ASSERT_EQ(200, stored.status) << item.what << ": " << stored.body;
    const std::string id = stored.ToJson()["ID"].asString();
    EXPECT_TRUE(client.Get("/instances/" + id + "/file").body == dicom) << item.what;
  }
}

TEST(HostMemory, AGzipStowRsBodyInflatingToHundredsOfMebibytesIsStoredThroughADiskFile)
{
  HostProcess host(WithDicomWeb());
  HttpTestClient client(host.GetBaseUrl());
  client.SetTimeout(120);
  ASSERT_EQ(200, client.Get("/system").status);
  const uint64_t idle = ReadPeakResidentMemory(host.GetPid());
  std::map<std::string, std::string> headers = kStowHeaders;
  headers["Content-Encoding"] = "gzip";
  const std::string delimiter = "--" + kBoundary;
  const std::string partHead = delimiter + "\r\nContent-Type: application/dicom\r\n";
  constexpr uint64_t pixelBytes = 300 * kMebibyte;

  // Without a Content-Length the part's end is searched for through all of
  // it; with one it is found at once.
  std::multiset<uint32_t> expectedCrcs;
  struct
  {
    const char* what;
    bool contentLength;
  } cases[] = {{"part delimited by the boundary", false}, {"part with a Content-Length", true}};
  for (const auto& item : cases)
  {
    uint32_t crc = 0;
    uint64_t inflatedSize = 0;
    const uint64_t fileSize = MakeDicomInstance(DicomInstanceSpec()).size() + pixelBytes - 16;
    const std::string before =
        partHead + (item.contentLength ? "Content-Length: " + std::to_string(fileSize) + "\r\n" : "") +
        "\r\n";
    const std::string gzip =
        MakeGzipDicom(pixelBytes, crc, inflatedSize, 0, before, "\r\n" + delimiter + "--\r\n");
    ASSERT_EQ(fileSize, inflatedSize);
    const auto start = std::chrono::steady_clock::now();
    const HttpTestAnswer stored = client.Post("/dicom-web/studies", gzip, headers);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(200, stored.status) << item.what << ": " << stored.body;
    EXPECT_EQ(1u, ReferencedSopInstanceUids(stored.ToJson()).size()) << item.what;
    expectedCrcs.insert(crc);
    EXPECT_EQ(expectedCrcs, StoredFileCrcs(host.GetStorageDirectory())) << item.what;
    EXPECT_EQ(0u, CountHeldRemovedFiles(host.GetPid(), host.GetStorageDirectory())) << item.what;
    std::cout << "gzip STOW-RS body (" << item.what << ") of " << gzip.size() / kMebibyte
              << " MiB inflating to " << inflatedSize / kMebibyte << " MiB stored in " << seconds << " s"
              << std::endl;
  }

  // Refused equally large bodies store nothing and leave nothing behind: one
  // cut before its closing delimiter (400), one whose only part announces 2
  // pixel bytes more than it holds (409).
  uint32_t crc = 0;
  uint64_t inflatedSize = 0;
  const HttpTestAnswer cut =
      client.Post("/dicom-web/studies",
                  MakeGzipDicom(pixelBytes, crc, inflatedSize, 0, partHead + "\r\n", "\r\n"), headers);
  EXPECT_EQ(400, cut.status) << cut.body;
  const HttpTestAnswer tooLong = client.Post(
      "/dicom-web/studies",
      MakeGzipDicom(pixelBytes, crc, inflatedSize, 2, partHead + "\r\n", "\r\n" + delimiter + "--"), headers);
  EXPECT_EQ(409, tooLong.status) << tooLong.body;
  EXPECT_EQ(1u, tooLong.ToJson()["00081198"]["Value"].size()) << tooLong.body;
  EXPECT_EQ(expectedCrcs, StoredFileCrcs(host.GetStorageDirectory()));
  EXPECT_EQ(0u, CountHeldRemovedFiles(host.GetPid(), host.GetStorageDirectory()));

  const uint64_t peak = ReadPeakResidentMemory(host.GetPid());
  std::cout << "four gzip STOW-RS bodies inflating to " << pixelBytes / kMebibyte << " MiB each: host peak "
            << idle / kMebibyte << " -> " << peak / kMebibyte << " MiB" << std::endl;
  if (kMemoryIsMeaningful)
  {
    EXPECT_LT(peak - idle, 48 * kMebibyte);
  }
}

TEST(HostMemory, AStowRsBodyThroughADiskFileStoresWhatASmallBodyStores)
{
  Json::Value configuration = WithDicomWeb();
  configuration["StowMaximumParts"] = 5;
  HostProcess host(configuration);
  HttpTestClient client(host.GetBaseUrl());
  client.SetTimeout(60);
  constexpr uint16_t processingFailure = 0x0110;

  // The same five parts (three instances, an empty part and one that is not
  // DICOM), once small enough to stay in memory and once 7.5 MiB, past the
  // 4 MiB kept in memory; each plain and gzip.
  struct
  {
    const char* what;
    size_t pixelDataSize;
    bool gzip;
  } cases[] = {{"in memory", 16, false},
               {"in memory, gzip", 16, true},
               {"in a file", 5 * kMebibyte / 2, false},
               {"in a file, gzip", 5 * kMebibyte / 2, true}};
  size_t storedCount = 0;
  for (const auto& item : cases)
  {
    std::vector<std::string> instances;
    std::vector<std::string> uids;
    for (int i = 0; i < 3; i++)
    {
      DicomInstanceSpec spec;
      spec.sopInstanceUid = MakeUid();
      spec.pixelDataSize = item.pixelDataSize;
      spec.seed = static_cast<unsigned>(i);
      instances.push_back(MakeDicomInstance(spec));
      uids.push_back(spec.sopInstanceUid);
    }
    const std::string body =
        MakeMultipart({instances[0], "", instances[1], "not a DICOM file", instances[2]});
    std::map<std::string, std::string> headers = kStowHeaders;
    if (item.gzip)
    {
      headers["Content-Encoding"] = "gzip";
    }
    const auto post = [&](const std::string& content)
    { return client.Post("/dicom-web/studies", item.gzip ? HostTesting::Gzip(content) : content, headers); };

    const HttpTestAnswer answer = post(body);
    ASSERT_EQ(202, answer.status) << item.what << ": " << answer.body;
    const Json::Value document = answer.ToJson();
    EXPECT_EQ(uids, ReferencedSopInstanceUids(document)) << item.what;
    ASSERT_EQ(2u, document["00081198"]["Value"].size()) << item.what;
    for (const Json::Value& failure : document["00081198"]["Value"])
    {
      EXPECT_EQ(processingFailure, failure["00081197"]["Value"][0].asUInt()) << item.what;
    }
    storedCount += 3;
    const Json::Value ids = client.Get("/instances").ToJson();
    ASSERT_EQ(storedCount, ids.size()) << item.what;
    for (const Json::Value& id : ids)
    {
      const Json::Value instance = client.Get("/instances/" + id.asString()).ToJson();
      const auto uid =
          std::find(uids.begin(), uids.end(), instance["MainDicomTags"]["SOPInstanceUID"].asString());
      if (uid != uids.end())
      {
        EXPECT_TRUE(client.Get("/instances/" + id.asString() + "/file").body == instances[uid - uids.begin()])
            << item.what;
      }
    }

    // A sixth part, or a body cut inside its last part, stores nothing.
    EXPECT_EQ(413, post(MakeMultipart({instances[0], "", instances[1], "x", instances[2], "y"})).status)
        << item.what;
    EXPECT_EQ(400, post(body.substr(0, body.size() - 100)).status) << item.what;
    EXPECT_EQ(storedCount, client.Get("/instances").ToJson().size()) << item.what;
    EXPECT_EQ(0u, CountHeldRemovedFiles(host.GetPid(), host.GetStorageDirectory())) << item.what;
  }
}
