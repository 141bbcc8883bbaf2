// Where a request ends: heads whose framing two readers could take
// differently (a proxy in front of the host and the host itself) are refused
// and end the connection, so that no body is ever read as a request of its
// own. Real host processes on loopback, raw connections.

#include "Tests/Harness/DicomGenerator.h"
#include "Tests/Harness/HostProcess.h"
#include "Tests/Harness/RawConnection.h"

#include <gtest/gtest.h>

#include <string>

using namespace TestHarness;

namespace
{
// Answers decided from the head come at once; this bound only keeps a broken
// server from hanging the test.
constexpr int kAnswerMilliseconds = 5000;

size_t CountAnswers(const std::string& received)
{
  size_t count = 0;
  for (size_t found = received.find("HTTP/1."); found != std::string::npos;
       found = received.find("HTTP/1.", found + 1))
  {
    count++;
  }
  return count;
}
}  // namespace

TEST(HttpRequestFraming, TransferEncodingsOtherThanChunkedGetOneAnswerAndTheConnectionCloses)
{
  HostProcess host;
  const std::string hostField = "Host: 127.0.0.1:" + std::to_string(host.GetPort()) + "\r\n";
  // After each head: an empty chunked body, then a request of its own. A
  // server that reads the framing otherwise than a proxy would answer it.
  const std::string smuggled = "0\r\n\r\nGET /system HTTP/1.1\r\n" + hostField + "\r\n";
  struct
  {
    const char* what;
    std::string head;
  } cases[] = {
      {"chunked, identity", "Transfer-Encoding: chunked, identity\r\n"},
      {"identity", "Transfer-Encoding: identity\r\n"},
      {"gzip, chunked", "Transfer-Encoding: gzip, chunked\r\n"},
      {"chunked, chunked", "Transfer-Encoding: chunked, chunked\r\n"},
      {"an empty element", "Transfer-Encoding: chunked,\r\n"},
      {"a parameter", "Transfer-Encoding: chunked;x=1\r\n"},
      {"empty", "Transfer-Encoding: \r\n"},
      {"two lines, chunked last", "Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n"},
      {"two lines, chunked first", "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n"},
      {"two chunked lines", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"},
      {"with a length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n"},
  };
  for (const auto& item : cases)
  {
    RawConnection connection(host.GetPort());
    ASSERT_TRUE(connection.Send("POST /instances HTTP/1.1\r\n" + hostField + item.head + "\r\n" + smuggled))
        << item.what;
    const std::string received = connection.Receive(kAnswerMilliseconds);  // until the host closes
    EXPECT_EQ(400, ParseStatus(received)) << item.what << ": " << received;
    EXPECT_EQ(1u, CountAnswers(received)) << item.what << ": " << received;
    EXPECT_TRUE(connection.WaitForClose(kAnswerMilliseconds)) << item.what;
  }

  // HTTP/1.0 has no transfer codings at all.
  RawConnection old(host.GetPort());
  ASSERT_TRUE(old.Send("POST /instances HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n" + smuggled));
  const std::string received = old.Receive(kAnswerMilliseconds);
  EXPECT_EQ(400, ParseStatus(received)) << received;
  EXPECT_EQ(1u, CountAnswers(received)) << received;

  // "chunked" alone, in any case, is read as such: an instance and then the
  // next request on the same connection.
  const std::string dicom = MakeDicomInstance(DicomInstanceSpec());
  char size[32];
  snprintf(size, sizeof(size), "%zx\r\n", dicom.size());
  RawConnection chunked(host.GetPort());
  ASSERT_TRUE(chunked.Send("POST /instances HTTP/1.1\r\n" + hostField +
                           "Transfer-Encoding:  Chunked \r\n\r\n" + size + dicom + "\r\n" + smuggled));
  EXPECT_EQ(200, ParseStatus(chunked.ReceiveAnswer(kAnswerMilliseconds)));
  EXPECT_EQ(200, ParseStatus(chunked.ReceiveAnswer(kAnswerMilliseconds)));
}

TEST(HttpRequestFraming, HostIsRequiredFromHttp11Only)
{
  HostProcess host;
  struct
  {
    const char* request;
    int status;
  } cases[] = {
      {"GET /system HTTP/1.1\r\n\r\n", 400},
      {"GET /system HTTP/1.1\r\nConnection: close\r\n\r\n", 400},
      {"GET /system HTTP/1.0\r\n\r\n", 200},
  };
  for (const auto& item : cases)
  {
    RawConnection connection(host.GetPort());
    ASSERT_TRUE(connection.Send(item.request));
    const std::string answer = connection.ReceiveAnswer(kAnswerMilliseconds);
    EXPECT_EQ(item.status, ParseStatus(answer)) << item.request << answer;
  }
}
