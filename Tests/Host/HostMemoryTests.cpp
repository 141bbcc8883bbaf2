// Memory of velkarn-host on every path where a peer decides the size: the
// answers of outgoing requests are bounded, and the host's resident memory
// stays far below what the peer sends.

#include "Sdk/VelkarnPluginSdk.h"
#include "Tests/Harness/HostProcess.h"
#include "Tests/Harness/HttpTestClient.h"
#include "Tests/Harness/ProcessMemory.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <iostream>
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
