// Handlers and workers call the host from several threads at once; the layer
// keeps no shared state of its own and the fake host must serialise its own.
#include "HostAccess/HttpClient.h"
#include "HostAccess/PluginContext.h"
#include "HostAccess/RestApi.h"
#include "Tests/HostAccess/HostAccessFixture.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace VelkarnPlugins;

class ConcurrencyTest : public HostAccessTest
{
};

TEST_F(ConcurrencyTest, SimultaneousCallsFromSeveralThreads)
{
  // 4 threads × 200 iterations: the fake host must end up with 800 Info logs.
  const int threadsCount = 4;
  const int iterations = 200;

  for (int i = 0; i < threadsCount; i++)
  {
    // Instance "id<t>" has file text "file<t>", so a reply routed to the wrong thread shows up as
    // a wrong file value.
    host_.AddInstance("id" + std::to_string(i), "1.2." + std::to_string(i), "file" + std::to_string(i));
  }
  // The remote handler echoes each request body back as JSON, so each thread checks that it got
  // its own id back.
  host_.SetRemoteHttpHandler(
      [](const FakeHost::RemoteHttpRequest& request, const _VelkarnPluginCallRemoteHttp&)
      {
        FakeHost::RemoteHttpAnswer answer;
        answer.body = "{\"echo\": \"" + request.body + "\"}";
        return answer;
      });

  // Threads only count failures in this atomic; the checks run after every thread has been joined.
  std::atomic<int> failures(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < threadsCount; t++)
  {
    threads.emplace_back(
        [t, &failures]()
        {
          const std::string id = "id" + std::to_string(t);
          for (int i = 0; i < iterations; i++)
          {
            std::string file;
            Json::Value result;
            if (!RestApiGetString(file, "/instances/" + id + "/file", false) ||
                file != "file" + std::to_string(t) ||
                !RestApiPut(result, "/instances/" + id + "/metadata/4455", std::to_string(i), false))
            {
              failures++;
            }

            HttpClient client;
            client.SetMethod(VelkarnPluginHttpMethod_Post);
            client.SetBody(id);
            HttpClient::HttpHeaders headers;
            Json::Value answer;
            client.Execute(headers, answer);
            if (answer["echo"].asString() != id)
            {
              failures++;
            }
            LogInfo(id);
          }
        });
  }
  for (std::thread& thread : threads)
  {
    thread.join();
  }

  EXPECT_EQ(0, failures.load());
  // None of the concurrent LogInfo calls may be lost: 4 × 200 = 800 entries.
  EXPECT_EQ(static_cast<size_t>(threadsCount * iterations),
            host_.CountLogs(VelkarnPluginLogSeverity_Info, "id"));
  for (int t = 0; t < threadsCount; t++)
  {
    std::string tag;
    ASSERT_TRUE(host_.LookupInstanceMetadata(tag, "id" + std::to_string(t), "4455"));
    EXPECT_EQ(std::to_string(iterations - 1), tag);
  }
}
