// The HTTP front of velkarn-host against clients that misbehave: malformed
// or cut requests, slow and idle connections, bodies beyond the limits, and
// names that DNS rebinding would bring. Real host processes on loopback.

#include "Tests/Harness/DicomGenerator.h"
#include "Tests/Harness/HostProcess.h"
#include "Tests/Harness/HttpTestClient.h"
#include "Tests/Harness/ProcessMemory.h"
#include "Tests/Harness/RawConnection.h"
#include "Tests/Harness/TestCertificates.h"
#include "Tests/Host/TestCompression.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace TestHarness;

namespace
{
// Answers the front decides from the head come at once; this bound only
// keeps a broken server from hanging the test.
constexpr int kAnswerMilliseconds = 5000;
constexpr uint64_t kMebibyte = 1024 * 1024;

std::string Head(const std::string& requestLine, uint16_t port, const std::string& fields = "")
{
  return requestLine + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + fields + "\r\n";
}

// One chunk; nothing for empty data, which would read as the last chunk.
std::string Chunk(const std::string& data)
{
  if (data.empty())
  {
    return "";
  }
  char size[32];
  snprintf(size, sizeof(size), "%zx\r\n", data.size());
  return size + data + "\r\n";
}

size_t CountInstances(const HttpTestClient& client)
{
  return client.Get("/instances").ToJson().size();
}
}  // namespace

TEST(HttpFront, RequestsRefusedFromTheHeadAreAnsweredAtOnce)
{
  HostProcess host;
  const uint16_t port = host.GetPort();
  struct
  {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      // No Content-Length and not chunked: no body, nothing to wait for.
      {"POST without a length", Head("POST /instances", port), 400},
      {"NUL in the path", Head("GET /explorer/index.html%00.png", port), 404},
      {"NUL at the end of a route", Head("GET /system%00", port), 404},
      {"unknown method", Head("BREW /system", port), 405},
      {"OPTIONS", Head("OPTIONS /system", port), 405},
      {"head too large", Head("GET /system", port, "X-Filler: " + std::string(70 * 1024, 'a') + "\r\n"), 431},
      {"unknown coding",
       Head("POST /instances", port, "Content-Encoding: br\r\nContent-Length: 4\r\n") + "abcd", 415},
      {"coding list", Head("POST /instances", port, "Content-Encoding: gzip, gzip\r\nContent-Length: 0\r\n"),
       415},
      {"other expectation", Head("POST /instances", port, "Expect: 102-processing\r\nContent-Length: 1\r\n"),
       417},
      {"bad chunk size",
       Head("POST /instances", port, "Transfer-Encoding: chunked\r\n") + "zz\r\nabc\r\n0\r\n\r\n", 400},
      {"not a path", Head("GET http://127.0.0.1/system", port), 400},
      {"two Host fields", Head("GET /system", port, "Host: 127.0.0.1\r\n"), 400},
      {"two lengths", Head("POST /instances", port, "Content-Length: 1\r\nContent-Length: 2\r\n") + "ab",
       400},
      {"not HTTP", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 400},
  };
  for (const auto& item : cases)
  {
    RawConnection connection(port);
    ASSERT_TRUE(connection.Send(item.request)) << item.what;
    const std::string answer = connection.ReceiveAnswer(kAnswerMilliseconds);
    EXPECT_EQ(item.status, ParseStatus(answer)) << item.what << ": " << answer;
  }
  EXPECT_EQ(0u, CountInstances(HttpTestClient(host.GetBaseUrl())));

  // HEAD: the head of the GET answer, its length, and no body.
  RawConnection connection(port);
  ASSERT_TRUE(connection.Send(Head("HEAD /system", port)));
  const std::string headAnswer = connection.Receive(kAnswerMilliseconds, "\r\n\r\n");
  EXPECT_EQ(200, ParseStatus(headAnswer)) << headAnswer;
  EXPECT_NE(std::string::npos, headAnswer.find("Content-Length: "));
  EXPECT_EQ(headAnswer.size(), headAnswer.find("\r\n\r\n") + 4) << "HEAD answered with a body";
  // The next answer on the same connection starts at once: no body of the
  // HEAD answer came before it.
  ASSERT_TRUE(connection.Send(Head("GET /system", port)));
  const std::string getAnswer = connection.ReceiveAnswer(kAnswerMilliseconds);
  EXPECT_EQ(200, ParseStatus(getAnswer));
  EXPECT_NE(std::string::npos, getAnswer.find("\"Version\""));
}

TEST(HttpFront, ExpectContinueIsAnsweredOnlyAfterTheHeadIsAccepted)
{
  Json::Value configuration(Json::objectValue);
  configuration["AuthenticationEnabled"] = true;
  configuration["RegisteredUsers"]["alice"] = "secret";
  HostProcess host(configuration);
  const uint16_t port = host.GetPort();
  const std::string dicom = MakeDicomInstance(DicomInstanceSpec());
  const std::string fields =
      "Expect: 100-continue\r\nContent-Length: " + std::to_string(dicom.size()) + "\r\n";

  // Refused from the head: the final answer, no invitation to send the body.
  RawConnection refused(port);
  ASSERT_TRUE(refused.Send(Head("POST /instances", port, fields)));
  EXPECT_EQ(401, ParseStatus(refused.ReceiveAnswer(kAnswerMilliseconds)));

  RawConnection accepted(port);
  ASSERT_TRUE(
      accepted.Send(Head("POST /instances", port, "Authorization: Basic YWxpY2U6c2VjcmV0\r\n" + fields)));
  EXPECT_EQ(100, ParseStatus(accepted.ReceiveAnswer(kAnswerMilliseconds)));
  ASSERT_TRUE(accepted.Send(dicom));
  const std::string answer = accepted.ReceiveAnswer(kAnswerMilliseconds);
  EXPECT_EQ(200, ParseStatus(answer)) << answer;
  EXPECT_NE(std::string::npos, answer.find("\"Success\""));
}

TEST(HttpFront, CutUploadsAreNeverStored)
{
  HostProcess host;
  HttpTestClient client(host.GetBaseUrl());
  const uint16_t port = host.GetPort();
  DicomInstanceSpec spec;
  spec.pixelDataSize = 300 * 1024;
  const std::string dicom = MakeDicomInstance(spec);
  const size_t pixelStart = dicom.size() - spec.pixelDataSize;
  const std::string length = "Content-Length: " + std::to_string(dicom.size()) + "\r\n";

  enum Ending
  {
    Ending_Close,  // the client ends its stream
    Ending_Reset,  // the connection is reset
  };
  for (size_t offset :
       {size_t(0), size_t(132), pixelStart - 12, pixelStart, pixelStart + 1, dicom.size() - 1})
  {
    for (Ending ending : {Ending_Close, Ending_Reset})
    {
      RawConnection connection(port);
      ASSERT_TRUE(connection.Send(Head("POST /instances", port, length) + dicom.substr(0, offset)));
      if (ending == Ending_Close)
      {
        connection.ShutdownWrite();
        // Nothing to answer: the connection closes without an answer.
        EXPECT_EQ("", connection.Receive(30000)) << "cut at " << offset;
        EXPECT_TRUE(connection.WaitForClose(0)) << "cut at " << offset;
      }
      else
      {
        connection.Reset();
      }
    }

    // Chunked, without the last chunk.
    RawConnection chunked(port);
    ASSERT_TRUE(chunked.Send(Head("POST /instances", port, "Transfer-Encoding: chunked\r\n") +
                             Chunk(dicom.substr(0, offset / 2)) +
                             Chunk(dicom.substr(offset / 2, offset - offset / 2))));
    chunked.ShutdownWrite();
    EXPECT_EQ("", chunked.Receive(30000)) << "chunked, cut at " << offset;
    EXPECT_TRUE(chunked.WaitForClose(0)) << "chunked, cut at " << offset;

    // Gzip whose compressed stream is cut, sent with the length of what is sent.
    if (offset > 0)
    {
      const std::string gzip = HostTesting::Gzip(dicom);
      const std::string cut = gzip.substr(0, gzip.size() * offset / dicom.size());
      RawConnection compressed(port);
      ASSERT_TRUE(compressed.Send(
          Head("POST /instances", port,
               "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(cut.size()) + "\r\n") +
          cut));
      EXPECT_EQ(400, ParseStatus(compressed.ReceiveAnswer(kAnswerMilliseconds))) << "gzip cut at " << offset;
    }
  }

  EXPECT_EQ(0u, CountInstances(client));
  const HttpTestAnswer whole = client.Post("/instances", dicom);
  ASSERT_EQ(200, whole.status) << whole.body;
  EXPECT_EQ("Success", whole.ToJson()["Status"].asString());
  EXPECT_TRUE(client.Get("/instances/" + whole.ToJson()["ID"].asString() + "/file").body == dicom);
}

TEST(HttpFront, BodiesSentBackToBackOnOneConnectionAreEachStoredWhole)
{
  // The next request's bytes arrive with the end of a body, in the same reads:
  // what the front keeps of them between two requests must start the next one.
  HostProcess host;
  HttpTestClient client(host.GetBaseUrl());
  const uint16_t port = host.GetPort();
  std::vector<std::string> files;
  std::string requests;
  for (size_t pixels : {size_t(700 * 1024), size_t(10), size_t(200 * 1024)})
  {
    DicomInstanceSpec spec;
    spec.pixelDataSize = pixels;
    spec.seed = static_cast<unsigned>(files.size());
    files.push_back(MakeDicomInstance(spec));
    const std::string& file = files.back();
    if (files.size() == 2)
    {
      requests += Head("POST /instances", port, "Transfer-Encoding: chunked\r\n") +
                  Chunk(file.substr(0, 100)) + Chunk(file.substr(100)) + "0\r\n\r\n";
    }
    else
    {
      requests +=
          Head("POST /instances", port, "Content-Length: " + std::to_string(file.size()) + "\r\n") + file;
    }
  }

  RawConnection connection(port);
  ASSERT_TRUE(connection.Send(requests));
  for (const std::string& file : files)
  {
    const std::string answer = connection.ReceiveAnswer(30000);
    ASSERT_EQ(200, ParseStatus(answer)) << answer;
    HttpTestAnswer stored;
    stored.body = answer.substr(answer.find("\r\n\r\n") + 4);
    const std::string id = stored.ToJson()["ID"].asString();
    EXPECT_TRUE(client.Get("/instances/" + id + "/file").body == file) << file.size() << " bytes";
  }
  EXPECT_EQ(files.size(), CountInstances(client));
}

TEST(HttpFront, IdleAndSlowConnectionsDoNotStarveTheServer)
{
  HostProcess host;
  const uint16_t port = host.GetPort();
  HttpTestClient client(host.GetBaseUrl());
  client.SetTimeout(30);

  // 1,000 connections from ten addresses (under the per-address limit): half
  // idle, half sending a head they never finish.
  std::vector<std::unique_ptr<RawConnection>> attackers;
  for (int i = 0; i < 1000; i++)
  {
    attackers.push_back(std::make_unique<RawConnection>(port, "127.0.0." + std::to_string(2 + i % 10)));
    if (i % 2 == 1)
    {
      ASSERT_TRUE(attackers.back()->Send("GET /system HTTP/1.1\r\nHost: 127.0"));
    }
  }
  for (int i = 0; i < 5; i++)
  {
    const auto start = std::chrono::steady_clock::now();
    const HttpTestAnswer answer = client.Get("/system");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(200, answer.status) << answer.error;
    std::cout << "GET /system beside 1,000 idle or slow connections: "
              << std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() / 1000.0 << " ms"
              << std::endl;
  }

  // One address cannot take more than its share; the others are still served.
  std::vector<std::unique_ptr<RawConnection>> greedy;
  for (int i = 0; i < 200; i++)
  {
    greedy.push_back(std::make_unique<RawConnection>(port, "127.0.0.20"));
  }
  for (size_t i = 128; i < greedy.size(); i++)
  {
    EXPECT_TRUE(greedy[i]->WaitForClose(10000)) << "connection " << i << " of one address";
  }
  EXPECT_EQ(200, client.Get("/system").status);

  // The head deadline closes the slow and idle ones (10 s).
  for (size_t i = 0; i < attackers.size(); i += 97)
  {
    EXPECT_TRUE(attackers[i]->WaitForClose(60000)) << "connection " << i << " still open";
  }
}

TEST(HttpFront, IdleTlsConnectionsDoNotStarveTheServer)
{
  TemporaryDirectory folder;
  const TestCertificates certificates = MakeTestCertificates(folder.GetPath(), "localhost");
  Json::Value configuration(Json::objectValue);
  configuration["SslEnabled"] = true;
  configuration["SslCertificate"] = certificates.serverCertificate;
  configuration["SslPrivateKey"] = certificates.serverKey;
  HostProcess host(configuration);
  HttpTestClient client(host.GetBaseUrl());
  client.SetCaCertificates(certificates.caCertificate);
  client.SetTimeout(30);

  // Connections that never start their handshake, or stop in its middle.
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 300; i++)
  {
    idle.push_back(std::make_unique<RawConnection>(host.GetPort(), "127.0.0." + std::to_string(2 + i % 3)));
    if (i % 2 == 1)
    {
      ASSERT_TRUE(idle.back()->Send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)));
    }
  }
  for (int i = 0; i < 3; i++)
  {
    const HttpTestAnswer answer = client.Get("/system");
    EXPECT_EQ(200, answer.status) << answer.error;
  }
  EXPECT_TRUE(idle.front()->WaitForClose(60000));
  EXPECT_TRUE(idle.back()->WaitForClose(60000));
}

TEST(HttpFront, BodiesBeyondTheLimitsAreRefusedWithBoundedMemory)
{
  Json::Value configuration(Json::objectValue);
  configuration["AuthenticationEnabled"] = true;
  configuration["RegisteredUsers"]["alice"] = "secret";
  HostProcess host(configuration);
  const uint16_t port = host.GetPort();
  const std::string credentials = "Authorization: Basic YWxpY2U6c2VjcmV0\r\n";
  // Let the host settle after its start before taking the reference.
  ASSERT_EQ(200, ParseStatus(
                     [&]
                     {
                       RawConnection connection(port);
                       connection.Send(Head("GET /system", port, credentials));
                       return connection.ReceiveAnswer(kAnswerMilliseconds);
                     }()));
  const uint64_t idle = ReadPeakResidentMemory(host.GetPid());

  // A gzip bomb: 10 MiB of compressed zeros inflate to 10 GiB. Four at once.
  const std::string bomb = HostTesting::Gzip(std::string(10 * 1024 * kMebibyte / 1024, '\0'));
  std::string bombs;
  for (int i = 0; i < 1024; i++)
  {
    bombs += bomb;  // concatenated gzip members are one stream
  }
  std::vector<std::thread> senders;
  std::vector<int> statuses(4, 0);
  for (size_t i = 0; i < statuses.size(); i++)
  {
    senders.emplace_back(
        [&, i]
        {
          RawConnection connection(port);
          connection.Send(Head("POST /instances", port,
                               credentials + "Content-Encoding: gzip\r\nContent-Length: " +
                                   std::to_string(bombs.size()) + "\r\n") +
                          bombs);
          statuses[i] = ParseStatus(connection.ReceiveAnswer(30000));
        });
  }
  for (std::thread& sender : senders)
  {
    sender.join();
  }
  for (int status : statuses)
  {
    EXPECT_EQ(413, status);
  }

  // 2.4 GB chunked, without credentials: refused from the head, the body
  // is never kept.
  RawConnection unauthenticated(port);
  ASSERT_TRUE(unauthenticated.Send(Head("POST /instances", port, "Transfer-Encoding: chunked\r\n")));
  const std::string piece = Chunk(std::string(1024 * 1024, 'x'));
  uint64_t sent = 0;
  while (sent < 2400 * kMebibyte && unauthenticated.Send(piece))
  {
    sent += 1024 * 1024;
  }
  EXPECT_EQ(401, ParseStatus(unauthenticated.ReceiveAnswer(kAnswerMilliseconds)));
  std::cout << "unauthenticated chunked body: " << sent / kMebibyte << " MiB sent before the server closed"
            << std::endl;

  const uint64_t peak = ReadPeakResidentMemory(host.GetPid());
  std::cout << "host peak memory: " << idle / kMebibyte << " MiB idle, " << peak / kMebibyte
            << " MiB after the bombs and the unauthenticated body" << std::endl;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // AddressSanitizer keeps freed memory in quarantine and ThreadSanitizer
  // adds shadow memory for every byte touched: the figure says nothing of the
  // host's own use there.
  (void)peak;
#else
  EXPECT_LT(peak - idle, 100 * kMebibyte);
#endif
}

TEST(HttpFront, ChunkedAndGzipBodiesAreBoundedByTheConfiguredLimit)
{
  Json::Value configuration(Json::objectValue);
  configuration["HttpMaximumBodySize"] = 4 * 1024 * 1024;
  HostProcess host(configuration);
  const uint16_t port = host.GetPort();
  HttpTestClient client(host.GetBaseUrl());

  DicomInstanceSpec spec;
  spec.pixelDataSize = 3 * 1024 * 1024;
  const std::string fits = MakeDicomInstance(spec);
  spec.pixelDataSize = 5 * 1024 * 1024;
  spec.seed = 7;
  const std::string tooLarge = MakeDicomInstance(spec);

  struct
  {
    const char* what;
    const std::string& dicom;
    bool chunked;
    bool gzip;
    int status;
  } cases[] = {
      {"length, fits", fits, false, false, 200},
      {"length, too large", tooLarge, false, false, 413},
      {"chunked, fits", fits, true, false, 200},
      {"chunked, too large", tooLarge, true, false, 413},
      {"gzip, fits", fits, false, true, 200},
      {"gzip, inflates too large", tooLarge, false, true, 413},
      {"chunked gzip, too large", tooLarge, true, true, 413},
  };
  for (const auto& item : cases)
  {
    const std::string body = item.gzip ? HostTesting::Gzip(item.dicom) : item.dicom;
    std::string fields = item.gzip ? "Content-Encoding: gzip\r\n" : "";
    std::string sent;
    if (item.chunked)
    {
      fields += "Transfer-Encoding: chunked\r\n";
      for (size_t i = 0; i < body.size(); i += 100000)
      {
        sent += Chunk(body.substr(i, 100000));
      }
      sent += "0\r\n\r\n";
    }
    else
    {
      fields += "Content-Length: " + std::to_string(body.size()) + "\r\n";
      sent = body;
    }
    RawConnection connection(port);
    connection.Send(Head("POST /instances", port, fields) + sent);
    EXPECT_EQ(item.status, ParseStatus(connection.ReceiveAnswer(30000))) << item.what;
  }
  EXPECT_EQ(1u, CountInstances(client));  // the one instance that fits, stored three times
}

TEST(HttpFront, HostNamesBeyondLoopbackAreRefusedWithoutAuthentication)
{
  Json::Value configuration(Json::objectValue);
  configuration["HttpAllowedHosts"].append("pacs.example");
  configuration["HttpAllowedHosts"].append("viewer.example:8042");
  HostProcess host(configuration);
  HttpTestClient client(host.GetBaseUrl());
  const std::string port = std::to_string(host.GetPort());

  struct
  {
    std::string host;
    long status;
  } cases[] = {
      {"127.0.0.1:" + port, 200},
      {"localhost:" + port, 200},
      {"LOCALHOST", 200},
      {"[::1]:" + port, 200},
      {"app.localhost:" + port, 200},
      {"127.8.9.10", 200},
      {"pacs.example", 200},
      {"PACS.example:" + port, 200},
      {"viewer.example:8042", 200},
      {"evil.example", 403},
      {"evil.example:" + port, 403},
      {"viewer.example:" + port, 403},
      {"127.0.0.1.evil.example", 403},
      {"localhost.evil.example", 403},
      {"pacs.example.evil.example", 403},
      {"0.0.0.0:" + port, 403},
      {"[::1", 403},
  };
  for (const auto& item : cases)
  {
    EXPECT_EQ(item.status, client.Get("/system", {{"Host", item.host}}).status) << item.host;
  }

  // A rebound page: same name in Host and Origin, so the cross-site filter
  // alone would let it through.
  const HttpTestAnswer forged =
      client.Request("PUT", "/instances/x/metadata/1024", "value",
                     {{"Host", "evil.example:" + port}, {"Origin", "http://evil.example:" + port}});
  EXPECT_EQ(403, forged.status);
  EXPECT_TRUE(host.LogContains("evil.example"));

  // With authentication on, the name is not checked: credentials already
  // keep a rebound page out.
  Json::Value authenticated(Json::objectValue);
  authenticated["AuthenticationEnabled"] = true;
  authenticated["RegisteredUsers"]["alice"] = "secret";
  HostProcess guarded(authenticated);
  HttpTestClient alice(guarded.GetBaseUrl());
  alice.SetCredentials("alice", "secret");
  EXPECT_EQ(200, alice.Get("/system", {{"Host", "pacs.elsewhere.example"}}).status);
}

TEST(HttpFront, AnswersThatHttpCannotCarryBecomeInternalErrors)
{
  Json::Value configuration(Json::objectValue);
  configuration["Plugins"].append(GetSamplePluginPath());
  HostProcess host(configuration);
  HttpTestClient client(host.GetBaseUrl());

  EXPECT_EQ("typed", client.Post("/sample/typed", "text/plain").body);
  // A type with a line break would write a field (or an answer) of its own.
  for (const std::string& type : {std::string("text/plain\r\nSet-Cookie: session=forged"),
                                  std::string("text/plain\nX-Injected: 1"), std::string(70000, 'x')})
  {
    const HttpTestAnswer answer = client.Post("/sample/typed", type);
    EXPECT_EQ(500, answer.status) << type.substr(0, 40);
    EXPECT_EQ(0u, answer.headers.count("set-cookie"));
    EXPECT_EQ(0u, answer.headers.count("x-injected"));
  }
  // The network threads survived: the host still answers.
  EXPECT_EQ(200, client.Get("/system").status);
  EXPECT_TRUE(host.LogContains("Cannot send the answer to POST /sample/typed"));
}
