/*
 * Tests HttpClient, which builds a remote HTTP call for the host and turns the host's reply back
 * into headers, bodies, JSON or callbacks. Each test gives the fake host one canned answer through
 * Answer(). It then runs the client and reads back the request the host recorded. Checks cover
 * what the client passes for unset fields, how headers merge, when certificate fields are sent,
 * how bodies are gathered, and how host failures and malformed answers become VelkarnException
 * codes. The fixture's TearDown also checks that no host buffer is left unreleased.
 */
#include "HostAccess/HttpClient.h"
#include "Tests/HostAccess/HostAccessFixture.h"

#include <utility>

using namespace VelkarnPlugins;

class HttpClientTest : public HostAccessTest
{
protected:
  // Every later remote call returns this answer until it is replaced or the host is reset.
  void Answer(const FakeHost::RemoteHttpAnswer& answer) { host_.SetRemoteHttpAnswer(answer); }

  // Expects exactly one recorded call. If there is none, it returns an empty record so the test
  // can go on and report the mismatch.
  FakeHost::RemoteHttpRequest OnlyRequest()
  {
    std::vector<FakeHost::RemoteHttpRequest> requests = host_.GetRemoteHttpRequests();
    EXPECT_EQ(1u, requests.size());
    return requests.empty() ? FakeHost::RemoteHttpRequest() : requests.front();
  }
};

// A bare client sends GET with null header arrays, a null body, no credentials or certificates,
// and timeout 0. It still passes the status pointer and the answer buffers even though Execute()
// gets no outputs.
TEST_F(HttpClientTest, MinimalRequestRecord)
{
  Answer(FakeHost::RemoteHttpAnswer());
  HttpClient client;
  client.SetUrl("https://remote.invalid/studies");
  client.Execute();

  FakeHost::RemoteHttpRequest request = OnlyRequest();
  EXPECT_EQ(VelkarnPluginHttpMethod_Get, request.method);
  EXPECT_EQ("https://remote.invalid/studies", request.url);
  EXPECT_EQ(0u, request.headersCount);
  EXPECT_TRUE(request.headersKeysNull);
  EXPECT_TRUE(request.headersValuesNull);
  EXPECT_TRUE(request.bodyNull);
  EXPECT_FALSE(request.username);
  EXPECT_FALSE(request.password);
  EXPECT_EQ(0u, request.timeout);
  EXPECT_FALSE(request.certificateFile);
  EXPECT_FALSE(request.certificateKeyFile);
  EXPECT_FALSE(request.certificateKeyPassword);
  EXPECT_EQ(0u, request.pkcs11);
  EXPECT_FALSE(request.httpStatusNull);
  EXPECT_FALSE(request.answerBodyNull);
  EXPECT_FALSE(request.answerHeadersNull);
  // The status of the default fake answer, 200, is kept even though Execute() took no output
  // arguments.
  EXPECT_EQ(200, client.GetHttpStatus());
}

TEST_F(HttpClientTest, FullRequestRecord)
{
  Answer(FakeHost::RemoteHttpAnswer());
  HttpClient client;
  client.SetMethod(VelkarnPluginHttpMethod_Post);
  client.SetUrl("https://remote.invalid/instances");
  client.AddHeader("Expect", "");
  client.AddHeader("Content-Type", "application/dicom");
  // AddHeaders merges into the same header set, so its Content-Type replaces the earlier one.
  client.AddHeaders({{"Content-Type", "application/gzip"}, {"Accept", "application/json"}});
  client.SetCredentials("user", "secret");
  client.SetTimeout(30);
  client.SetPkcs11Enabled(true);
  std::string body = "payload";
  // SwapBody exchanges the strings, so the caller's string is left empty and no copy is made.
  client.SwapBody(body);
  EXPECT_EQ("", body);  // moved in, not copied
  client.Execute();

  FakeHost::RemoteHttpRequest request = OnlyRequest();
  EXPECT_EQ(VelkarnPluginHttpMethod_Post, request.method);
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Accept", "application/json"}, {"Content-Type", "application/gzip"}, {"Expect", ""}};
  // The header with an empty value is still sent. Expected order: Accept, Content-Type, Expect.
  EXPECT_EQ(headers, request.headers);  // byte-wise order, later value replaces earlier
  EXPECT_EQ(3u, request.headersCount);
  EXPECT_FALSE(request.bodyNull);
  EXPECT_EQ("payload", request.body);
  EXPECT_EQ("user", request.username.value_or("<null>"));
  EXPECT_EQ("secret", request.password.value_or("<null>"));
  EXPECT_EQ(30u, request.timeout);
  EXPECT_EQ(1u, request.pkcs11);
}

TEST_F(HttpClientTest, CertificateFieldsArePassedOnlyWithACertificateFile)
{
  struct Case
  {
    const char* certificate;
    const char* key;
    const char* password;
    std::optional<std::string> expectedCertificate;
    std::optional<std::string> expectedKey;
    std::optional<std::string> expectedPassword;
  };
  // The key and password go with the request only when the certificate file is non-empty. Once it
  // is, they are sent even when empty, as "" rather than as null.
  const Case cases[] = {
      {"", "", "", std::nullopt, std::nullopt, std::nullopt},
      {"", "key.pem", "pw", std::nullopt, std::nullopt, std::nullopt},
      {"cert.pem", "", "", std::string("cert.pem"), std::string(""), std::string("")},
      {"cert.pem", "key.pem", "pw", std::string("cert.pem"), std::string("key.pem"), std::string("pw")},
  };

  Answer(FakeHost::RemoteHttpAnswer());
  for (const Case& c : cases)
  {
    host_.ClearRemoteHttpRequests();
    HttpClient client;
    client.SetUrl("https://remote.invalid/");
    client.SetCertificate(c.certificate, c.key, c.password);
    client.Execute();

    FakeHost::RemoteHttpRequest request = OnlyRequest();
    EXPECT_EQ(c.expectedCertificate, request.certificateFile) << c.certificate << "/" << c.key;
    EXPECT_EQ(c.expectedKey, request.certificateKeyFile) << c.certificate << "/" << c.key;
    EXPECT_EQ(c.expectedPassword, request.certificateKeyPassword) << c.certificate << "/" << c.key;
  }

  host_.ClearRemoteHttpRequests();
  HttpClient client;
  client.SetUrl("https://remote.invalid/");
  client.SetCertificate("cert.pem", "key.pem", "pw");
  client.SetPkcs11Enabled(true);
  // ClearCertificate removes the certificate fields only; the PKCS#11 flag set before stays at 1.
  client.ClearCertificate();
  client.Execute();
  FakeHost::RemoteHttpRequest request = OnlyRequest();
  EXPECT_FALSE(request.certificateFile);
  EXPECT_FALSE(request.certificateKeyFile);
  EXPECT_EQ(1u, request.pkcs11);  // left as it was
}

TEST_F(HttpClientTest, AnswerHeadersAndBody)
{
  FakeHost::RemoteHttpAnswer answer;
  answer.status = 201;
  answer.headers = {{"content-type", "application/json"}, {"x-b", "2"}};
  answer.body = "{\"ok\": true}";
  Answer(answer);

  HttpClient client;
  // Execute replaces the map's contents, so the stale entry must be gone afterwards.
  HttpClient::HttpHeaders headers = {{"stale", "entry"}};
  std::string body;
  client.Execute(headers, body);
  HttpClient::HttpHeaders expected = {{"content-type", "application/json"}, {"x-b", "2"}};
  EXPECT_EQ(expected, headers);
  EXPECT_EQ("{\"ok\": true}", body);
  EXPECT_EQ(201, client.GetHttpStatus());

  Json::Value json;
  // The JSON overload parses the same answer body.
  client.Execute(headers, json);
  EXPECT_TRUE(json["ok"].asBool());
}

TEST_F(HttpClientTest, StreamedBodyIsGatheredBeforeTheCall)
{
  class Chunks : public HttpClient::IRequestBody
  {
  public:
    // Yields "part0;", "part1;" and "part2;", then reports the end.
    bool ReadNextChunk(std::string& chunk) override
    {
      if (count_ == 3)
      {
        return false;
      }
      chunk = "part" + std::to_string(count_++) + ";";
      return true;
    }

  private:
    int count_ = 0;
  };

  Answer(FakeHost::RemoteHttpAnswer());
  Chunks chunks;
  HttpClient client;
  client.SetBody("ignored");
  // A streamed body replaces the string set just before. Its chunks are joined into one body
  // before the host is called.
  client.SetBody(chunks);
  client.Execute();
  EXPECT_EQ("part0;part1;part2;", OnlyRequest().body);

  host_.ClearRemoteHttpRequests();
  client.SetBody("plain");  // forgets the streamed body
  client.Execute();
  EXPECT_EQ("plain", OnlyRequest().body);

  host_.ClearRemoteHttpRequests();
  client.ClearBody();
  client.Execute();
  EXPECT_TRUE(OnlyRequest().bodyNull);
}

TEST_F(HttpClientTest, AnswerSinkGetsHeadersThenTheBodyOnce)
{
  class Sink : public HttpClient::IAnswer
  {
  public:
    void AddHeader(const std::string& key, const std::string& value) override
    {
      events += "h:" + key + "=" + value + ";";
    }
    void AddChunk(const void* data, size_t size) override
    {
      events += "b:" + std::string(static_cast<const char*>(data), size) + ";";
    }
    std::string events;
  };

  FakeHost::RemoteHttpAnswer answer;
  // The headers arrive as b then a but reach the sink sorted, a then b, before any body bytes.
  answer.headers = {{"b", "2"}, {"a", "1"}};
  answer.body = "body";
  Answer(answer);
  HttpClient client;
  Sink sink;
  client.Execute(sink);
  EXPECT_EQ("h:a=1;h:b=2;b:body;", sink.events);

  answer.body.clear();
  Answer(answer);
  Sink empty;
  client.Execute(empty);
  // An empty answer body produces no AddChunk call at all.
  EXPECT_EQ("h:a=1;h:b=2;", empty.events);
}

TEST_F(HttpClientTest, MalformedAnswerHeaders)
{
  struct Case
  {
    const char* rawHeaders;
    Velkarn::ErrorCode code;
    bool logged;
  };
  // Only the unparsable case logs the exact parse message; the other malformed shapes fail with
  // InternalError and log nothing.
  const Case cases[] = {
      {"", Velkarn::ErrorCode_InternalError, false},            // no headers buffer at all
      {"{ not json", Velkarn::ErrorCode_BadFileFormat, true},   // unparsable
      {"[\"a\"]", Velkarn::ErrorCode_InternalError, false},     // not an object
      {"{\"a\": 1}", Velkarn::ErrorCode_InternalError, false},  // a value that is not a string
      {"{\"a\": null}", Velkarn::ErrorCode_InternalError, false},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.rawHeaders);
    host_.ClearLogs();
    FakeHost::RemoteHttpAnswer answer;
    // rawHeaders stands in for the header JSON the fake would otherwise build from headers.
    answer.rawHeaders = std::string(c.rawHeaders);
    answer.body = "a body that must be released";
    Answer(answer);

    HttpClient client;
    HttpClient::HttpHeaders headers;
    std::string body;
    EXPECT_VELKARN_ERROR(c.code, client.Execute(headers, body));
    EXPECT_EQ(c.logged,
              host_.HasExactLog(VelkarnPluginLogSeverity_Error, "Cannot convert some memory buffer to JSON"));
    // The answer body buffer must be released even though the failure came from the headers.
    EXPECT_EQ(0u, host_.CountOutstandingAllocations());
  }
}

TEST_F(HttpClientTest, HostFailureCodeIsRaisedUnchangedAndBuffersReleased)
{
  FakeHost::RemoteHttpAnswer answer;
  answer.code = VelkarnPluginErrorCode_Unauthorized;
  answer.status = 401;
  answer.body = "denied";
  answer.fillBuffersOnError = true;  // a host that fills the buffers anyway
  Answer(answer);

  HttpClient client;
  HttpClient::HttpHeaders headers = {{"kept", "as is"}};
  std::string body = "kept";
  // The host's Unauthorized code is raised as is. The body keeps its old text, while the status
  // from the failed answer is still stored on the client.
  EXPECT_VELKARN_ERROR(Velkarn::ErrorCode_Unauthorized, client.Execute(headers, body));
  EXPECT_EQ(0u, host_.CountOutstandingAllocations());
  EXPECT_EQ(401, client.GetHttpStatus());
  EXPECT_EQ("kept", body);

  // The default handler of the fake host is a transport failure; the request
  // object stays usable after it.
  host_.Reset();
  EXPECT_VELKARN_ERROR(Velkarn::ErrorCode_NetworkProtocol, client.Execute());
  Answer(FakeHost::RemoteHttpAnswer());
  EXPECT_NO_THROW(client.Execute());
}

// What the host says of a failed call: a whole answer keeps its status and
// no transport failure; an answer cut short (the status line came, then the
// connection was lost) counts as no answer, status 0, like a call that got
// nothing at all.
TEST_F(HttpClientTest, AnAnswerCutShortIsNoAnswer)
{
  // Each case pairs the status and transport failure the host reports with the status the client
  // should expose afterwards.
  const struct
  {
    const char* name;
    uint16_t hostStatus;
    VelkarnPluginHttpFailure hostFailure;
    uint16_t status;
  } cases[] = {
      {"refused by the server", 404, VelkarnPluginHttpFailure_None, 404},
      {"cut short", 200, VelkarnPluginHttpFailure_ConnectionLost, 0},
      {"nothing came", 0, VelkarnPluginHttpFailure_ConnectionRefused, 0},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    FakeHost::RemoteHttpAnswer answer;
    answer.code = VelkarnPluginErrorCode_NetworkProtocol;
    answer.status = c.hostStatus;
    answer.transportFailure = c.hostFailure;
    Answer(answer);

    HttpClient client;
    EXPECT_VELKARN_ERROR(Velkarn::ErrorCode_NetworkProtocol, client.Execute());
    // A reported transport failure makes the client show status 0 even when the host gave 200.
    // Without such a failure the host's 404 is kept.
    EXPECT_EQ(c.status, client.GetHttpStatus());
    EXPECT_EQ(c.hostFailure, client.GetTransportFailure());
  }
}

TEST_F(HttpClientTest, JsonAnswerBody)
{
  struct Case
  {
    const char* body;
    bool parses;
  };
  // Parsing needs the whole body to be one JSON value: an empty body or trailing text fails.
  // Comments and non-object values such as a string or an empty array are accepted.
  const Case cases[] = {
      {"", false},
      {"not json", false},
      {"{\"a\": 1} extra", false},
      {"// a comment\n{\"a\": 1}", true},
      {"\"a string\"", true},
      {"[]", true},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.body);
    host_.ClearLogs();
    FakeHost::RemoteHttpAnswer answer;
    answer.body = c.body;
    Answer(answer);

    HttpClient client;
    HttpClient::HttpHeaders headers;
    Json::Value json;
    if (c.parses)
    {
      EXPECT_NO_THROW(client.Execute(headers, json));
    }
    else
    {
      // A failed parse raises BadFileFormat and logs this exact error message.
      EXPECT_VELKARN_ERROR(Velkarn::ErrorCode_BadFileFormat, client.Execute(headers, json));
      EXPECT_TRUE(
          host_.HasExactLog(VelkarnPluginLogSeverity_Error, "Cannot convert HTTP answer body to JSON"));
    }
  }
}
