// The request object against a real HTTP server on loopback: the fake host
// hands each outgoing call to the stand-in host's libcurl client.
#include "HostAccess/HttpClient.h"
#include "Tests/FakeHost/FakeHostOutgoingHttp.h"
#include "Tests/HostAccess/HostAccessFixture.h"

#include <httplib.h>
#include <json/writer.h>

#include <thread>

using namespace VelkarnPlugins;

// Runs an httplib server on a loopback port in its own thread, and sets host_'s outgoing HTTP
// handler so that each HttpClient request in these tests reaches that server.
class HttpClientLoopbackTest : public HostAccessTest
{
protected:
  void SetUp() override
  {
    HostAccessTest::SetUp();

    // /echo returns the body, the X-Test value and whether any Expect header arrived, so the test
    // sees what actually went over the wire; X-Answer lets it check answer headers too.
    server_.Post("/echo",
                 [](const httplib::Request& request, httplib::Response& response)
                 {
                   Json::Value answer;
                   answer["body"] = request.body;
                   answer["x-test"] = request.get_header_value("X-Test");
                   answer["hasExpect"] = request.has_header("Expect");
                   response.set_header("X-Answer", "yes");
                   response.set_content(Json::writeString(Json::StreamWriterBuilder(), answer),
                                        "application/json");
                 });
    // /missing answers 404, to check that Execute treats an error status as a failure.
    server_.Get("/missing",
                [](const httplib::Request&, httplib::Response& response) { response.status = 404; });

    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    // listen_after_bind blocks, hence the thread; requests wait until the server reports it is
    // running, or the first one could find no listener.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    ASSERT_TRUE(FakeHost::WaitUntil([this] { return server_.is_running(); }));

    host_.SetRemoteHttpHandler(MakeOutgoingHttpHandler(VelkarnHost::OutgoingHttpSettings()));
  }

  void TearDown() override
  {
    // stop makes listen_after_bind return so the join can finish; the joinable check covers the
    // test that already stopped and joined the server.
    server_.stop();
    if (thread_.joinable())
    {
      thread_.join();
    }
    HostAccessTest::TearDown();
  }

  std::string Url(const std::string& path) const
  {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(HttpClientLoopbackTest, PostWithHeadersAndJsonAnswer)
{
  HttpClient client;
  client.SetMethod(VelkarnPluginHttpMethod_Post);
  client.SetUrl(Url("/echo"));
  client.AddHeader("X-Test", "value");
  client.AddHeader("Content-Type", "application/octet-stream");
  client.AddHeader("Expect", "");  // suppresses the transport's own "Expect: 100-continue"
  // 2 * 1024 * 1024 = 2,097,152 bytes, which the echo must return whole.
  client.SetBody(std::string(2 * 1024 * 1024, 'x'));

  HttpClient::HttpHeaders headers;
  Json::Value answer;
  try
  {
    // Execute fills the answer headers and parses the body as JSON; a throw is reported with its
    // code and the HTTP status rather than as an unexplained failure.
    client.Execute(headers, answer);
  }
  catch (const Velkarn::VelkarnException& e)
  {
    FAIL() << "error code " << e.GetErrorCode() << ", HTTP status " << client.GetHttpStatus();
  }

  EXPECT_EQ(200, client.GetHttpStatus());
  EXPECT_EQ(2u * 1024 * 1024, answer["body"].asString().size());
  EXPECT_EQ("value", answer["x-test"].asString());
  EXPECT_FALSE(answer["hasExpect"].asBool());

  bool found = false;
  // Only header values are compared, so the match does not depend on how the header name is cased.
  for (const auto& header : headers)
  {
    found = found || (header.second == "yes");
  }
  EXPECT_TRUE(found) << "answer header X-Answer missing";
}

TEST_F(HttpClientLoopbackTest, ErrorStatusAndUnreachableServerFail)
{
  HttpClient client;
  client.SetUrl(Url("/missing"));
  EXPECT_THROW(client.Execute(), Velkarn::VelkarnException);

  // With the server stopped and joined, nothing listens on the port, and Execute must throw for an
  // unreachable server as well.
  server_.stop();
  thread_.join();
  client.SetUrl(Url("/echo"));
  EXPECT_THROW(client.Execute(), Velkarn::VelkarnException);
}
