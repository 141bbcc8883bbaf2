// Stored files answered to clients that read slowly or not at all: the host
// writes them from disk in pieces, so a reader that takes nothing holds a
// piece, not the file, and one that takes nothing for 30 s is dropped. Real
// host processes on loopback, raw connections.

#include "Tests/Harness/DicomGenerator.h"
#include "Tests/Harness/HostProcess.h"
#include "Tests/Harness/HttpTestClient.h"
#include "Tests/Harness/ProcessMemory.h"
#include "Tests/Harness/RawConnection.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

using namespace TestHarness;

namespace
{
using Clock = std::chrono::steady_clock;
constexpr uint64_t kMebibyte = 1024 * 1024;

// A stored instance of about 50 MiB, shared by the tests of this file.
class HttpFileAnswer : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    DicomInstanceSpec spec;
    spec.pixelDataSize = 50 * kMebibyte;
    dicom_ = new std::string(MakeDicomInstance(spec));
  }
  static void TearDownTestSuite()
  {
    delete dicom_;
    dicom_ = nullptr;
  }

  // Stores the instance; returns "GET /instances/{id}/file" as a raw request.
  static std::string StoreAndMakeRequest(const HostProcess& host)
  {
    HttpTestClient client(host.GetBaseUrl());
    const HttpTestAnswer stored = client.Post("/instances", *dicom_);
    EXPECT_EQ(200, stored.status) << stored.error;
    return "GET /instances/" + stored.ToJson()["ID"].asString() +
           "/file HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.GetPort()) + "\r\n\r\n";
  }

  static std::string* dicom_;
};
std::string* HttpFileAnswer::dicom_ = nullptr;

size_t CountPendingBytes(const RawConnection& connection)
{
  int pending = 0;
  ioctl(connection.GetDescriptor(), FIONREAD, &pending);
  return static_cast<size_t>(pending);
}

// Waits until the host resets or ends the connection, without reading what
// it sent: true when it did within the timeout.
bool WaitForHangUp(const RawConnection& connection, int timeoutMilliseconds)
{
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  while (Clock::now() < deadline)
  {
    // No event asked for: poll reports only an error or a hang-up.
    pollfd descriptor{connection.GetDescriptor(), 0, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (poll(&descriptor, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) > 0 &&
        (descriptor.revents & (POLLERR | POLLHUP)) != 0)
    {
      return true;
    }
  }
  return false;
}
}  // namespace

TEST_F(HttpFileAnswer, ReadersThatNeverReadHoldLittleMemory)
{
  HostProcess host;
  const std::string request = StoreAndMakeRequest(host);
  const uint64_t before = ReadResidentMemory(host.GetPid());

  std::vector<std::unique_ptr<RawConnection>> readers;
  for (int i = 0; i < 20; i++)
  {
    readers.push_back(std::make_unique<RawConnection>(host.GetPort()));
    ASSERT_TRUE(readers.back()->Send(request));
  }
  // Every answer has started: each reader has bytes waiting that it never
  // takes.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  for (const auto& reader : readers)
  {
    while (CountPendingBytes(*reader) == 0 && Clock::now() < deadline)
    {
      poll(nullptr, 0, 10);
    }
    ASSERT_GT(CountPendingBytes(*reader), 0u);
  }
  const uint64_t during = ReadResidentMemory(host.GetPid());
  std::cout << "host memory: " << before / kMebibyte << " MiB before, " << during / kMebibyte
            << " MiB with 20 answers of " << dicom_->size() / kMebibyte << " MiB that nobody reads"
            << std::endl;
  // The whole files would be 20 x 50 MiB.
  EXPECT_LT(during, before + 64 * kMebibyte);

  // HEAD: the file's length, no body, and the connection stays usable.
  RawConnection head(host.GetPort());
  std::string headRequest = request;
  headRequest.replace(0, 3, "HEAD");
  ASSERT_TRUE(head.Send(headRequest + "GET /system HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const std::string received = head.Receive(5000, "\r\n\r\n");
  const size_t headEnd = received.find("\r\n\r\n");
  ASSERT_NE(std::string::npos, headEnd) << received;
  const std::string headAnswer = received.substr(0, headEnd + 4);
  EXPECT_EQ(200, ParseStatus(headAnswer)) << headAnswer;
  EXPECT_NE(std::string::npos, headAnswer.find("Content-Length: " + std::to_string(dicom_->size()) + "\r\n"))
      << headAnswer;
  // The answer to the next request may have come in the same read.
  std::string next = received.substr(headEnd + 4);
  if (next.find("\r\n") == std::string::npos)
  {
    next += head.Receive(5000, "\r\n");
  }
  EXPECT_EQ(200, ParseStatus(next)) << next;
}

TEST_F(HttpFileAnswer, AReaderThatTakesNothingFor30SecondsIsDroppedAndASlowOneIsNot)
{
  HostProcess host;
  const std::string request = StoreAndMakeRequest(host);

  RawConnection idle(host.GetPort());
  RawConnection slow(host.GetPort());
  const auto start = Clock::now();
  ASSERT_TRUE(idle.Send(request));
  ASSERT_TRUE(slow.Send(request));

  // The slow reader takes 16 KiB every 100 ms (160 KiB/s: the 50 MiB would
  // take five minutes) until the idle one is dropped, then the rest at once.
  // The pauses are the scenario.
  std::atomic<bool> idleDropped(false);
  std::atomic<size_t> taken(0);
  std::string received;
  std::thread reader(
      [&]
      {
        std::vector<char> piece(16 * 1024);
        const auto deadline = Clock::now() + std::chrono::seconds(180);
        while (Clock::now() < deadline)
        {
          const size_t headEnd = received.find("\r\n\r\n");
          if (headEnd != std::string::npos && received.size() >= headEnd + 4 + dicom_->size())
          {
            return;
          }
          pollfd descriptor{slow.GetDescriptor(), POLLIN, 0};
          poll(&descriptor, 1, 1000);
          const ssize_t count = recv(slow.GetDescriptor(), piece.data(), piece.size(), MSG_DONTWAIT);
          if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR))
          {
            return;  // dropped: the test fails below
          }
          if (count > 0)
          {
            received.append(piece.data(), static_cast<size_t>(count));
            taken = received.size();
          }
          if (!idleDropped)
          {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
        }
      });

  const bool dropped = WaitForHangUp(idle, 120000);
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
  const size_t takenWhenDropped = taken;
  idleDropped = true;
  reader.join();
  std::cout << "idle reader dropped after " << elapsed << " s; the slow one had taken "
            << takenWhenDropped / 1024 << " KiB by then" << std::endl;
  EXPECT_TRUE(dropped);
  EXPECT_GE(elapsed, 28);
  EXPECT_LE(elapsed, 60);

  const size_t headEnd = received.find("\r\n\r\n");
  ASSERT_NE(std::string::npos, headEnd);
  EXPECT_EQ(200, ParseStatus(received));
  EXPECT_TRUE(received.compare(headEnd + 4, std::string::npos, *dicom_) == 0)
      << "the slow reader got " << received.size() - headEnd - 4 << " bytes of " << dicom_->size();
}

// Plug-ins reading a file through the host's internal REST calls get it whole,
// as bytes: only HTTP clients get it in pieces.
TEST(HttpFileAnswerInternal, PluginsGetTheWholeFile)
{
  Json::Value configuration(Json::objectValue);
  configuration["Plugins"].append(GetSamplePluginPath());
  HostProcess host(configuration);
  HttpTestClient client(host.GetBaseUrl());
  DicomInstanceSpec spec;
  spec.sopInstanceUid = "1.2.826.0.1.3680043.10.999.7.7";
  const std::string dicom = MakeDicomInstance(spec);
  const std::string id = client.Post("/instances", dicom).ToJson()["ID"].asString();

  Json::Value call(Json::objectValue);
  call["Method"] = "GET";
  call["Uri"] = "/instances/" + id + "/file";
  const HttpTestAnswer answer =
      client.Post("/sample/rest", Json::writeString(Json::StreamWriterBuilder(), call));
  ASSERT_EQ(200, answer.status) << answer.body;
  const Json::Value result = answer.ToJson();
  EXPECT_EQ(0, result["Code"].asInt());
  // The sample answers the bytes in a JSON text, which escapes those beyond
  // ASCII: the preamble, the magic word and the UID are compared.
  const std::string body = result["Body"].asString();
  EXPECT_EQ(dicom.substr(0, 132), body.substr(0, 132));
  EXPECT_NE(std::string::npos, body.find(spec.sopInstanceUid));
}
