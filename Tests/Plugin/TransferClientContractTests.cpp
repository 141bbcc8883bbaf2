/*
 * Runs the same contract checks against every transfer client kind: DICOMweb, the Dryx native
 * client, and the Velkarn peer client with and without compression. ClientKinds gives a factory
 * for each kind. Each test loops over the kinds, sets the fake host's canned answer, and drives
 * AddDicom, Execute or TestConnection. It then inspects the recorded requests or the logs. The
 * checks cover call order after Execute, the "Expect" header, how configured headers merge with
 * protocol headers, and that remote failures never throw and log only known lines.
 */
#include "Plugin/DicomWebClient.h"
#include "Plugin/DryxNativeClient.h"
#include "Plugin/VelkarnPeerClient.h"

#include "Tests/FakeHost/FakeHostInstall.h"
#include "Tests/Plugin/TransferClientTesting.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

using namespace TransferClientTesting;

// What every transfer client shares: the calling order and the header rules.
namespace
{
// Describes one client kind under test. The name labels traces and is the key into
// winningEncoding. The factory takes the configured headers. failedUploadLines gives the extra log
// lines the kind writes after a failed upload, which are none by default.
struct ClientKind
{
  std::string name;
  std::function<std::unique_ptr<ITransferClient>(const Headers&)> create;
  // What the kind adds to the lines of an upload that failed with this answer.
  std::function<std::vector<Line>(const FakeHost::RemoteHttpAnswer&)> failedUploadLines =
      [](const FakeHost::RemoteHttpAnswer&) { return std::vector<Line>(); };
};

std::vector<ClientKind> ClientKinds()
{
  return {
      {"DicomWebClient", [](const Headers& headers)
       { return std::make_unique<DicomWebClient>("http://remote/dicom-web", headers); }},
      {"DryxNativeClient", [](const Headers& headers)
       { return std::make_unique<DryxNativeClient>("https://a.dryx.zenbar.cloud", headers); }},
      {"VelkarnPeerClient", [](const Headers& headers)
       { return std::make_unique<VelkarnPeerClient>("http://remote", headers, false); }},
      {"VelkarnPeerClient compressing",
       [](const Headers& headers)
       { return std::make_unique<VelkarnPeerClient>("http://remote", headers, true); },
       // The failure's own reason: none of these answers says that the
       // compressed body was not understood.
       [](const FakeHost::RemoteHttpAnswer& answer)
       {
         // For the status 500 of FailedAnswer this gives "Cannot send compressed DICOM: HTTP
         // status 500". For an answer whose code is success but whose body is unreadable, it gives
         // the bad-format reason instead.
         return std::vector<Line>{Error("Cannot send compressed DICOM: " +
                                        (answer.code == VelkarnPluginErrorCode_Success
                                             ? std::string("Bad format of the answer from the remote "
                                                           "Velkarn peer")
                                             : "HTTP status " + std::to_string(answer.status)))};
       }},
  };
}

class TransferClientContractTest : public ::testing::Test
{
protected:
  void SetUp() override { host_ = &InstallFakeHost(); }

  FakeHost& Host() { return *host_; }

  // The first request of that method made since the last reset.
  FakeHost::RemoteHttpRequest FirstRequest(VelkarnPluginHttpMethod method)
  {
    for (const auto& request : Host().GetRemoteHttpRequests())
    {
      if (request.method == method)
      {
        return request;
      }
    }
    // ADD_FAILURE marks the test failed but lets it go on. The default request has no headers, so
    // later header checks see empty lists rather than reading garbage.
    ADD_FAILURE() << "no request of method " << method;
    return FakeHost::RemoteHttpRequest();
  }

private:
  FakeHost* host_ = nullptr;
};

TEST_F(TransferClientContractTest, NothingCanBeAddedOrExecutedAfterExecute)
{
  for (const ClientKind& kind : ClientKinds())
  {
    for (bool remoteAnswers : {false, true})
    {
      SCOPED_TRACE(kind.name + (remoteAnswers ? ", remote answering" : ", remote failing"));
      // Both a readable answer and a failing host must leave the client in the executed state, so
      // each kind is tried both ways.
      Host().SetRemoteHttpAnswer(remoteAnswers ? Answer("{}") : FailedAnswer());

      std::unique_ptr<ITransferClient> client = kind.create({});
      client->AddDicom("1.2.3", "data");
      client->Execute();
      // The count is taken after the first Execute, so the final comparison shows that neither
      // refused call sent anything more.
      const size_t requests = Host().CountRemoteHttpRequests();

      try
      {
        client->AddDicom("1.2.4", "more");
        ADD_FAILURE() << "AddDicom after Execute";
      }
      catch (const Velkarn::VelkarnException& e)
      {
        EXPECT_EQ(Velkarn::ErrorCode_BadSequenceOfCalls, e.GetErrorCode());
      }

      try
      {
        client->Execute();
        ADD_FAILURE() << "Execute twice";
      }
      catch (const Velkarn::VelkarnException& e)
      {
        EXPECT_EQ(Velkarn::ErrorCode_BadSequenceOfCalls, e.GetErrorCode());
      }

      EXPECT_EQ(requests, Host().CountRemoteHttpRequests());
      Host().ClearRemoteHttpRequests();
    }
  }
}

TEST_F(TransferClientContractTest, UploadsCarryAnEmptyExpectThatOnlyTheExactNameReplaces)
{
  struct Case
  {
    Headers configured;
    std::vector<std::string> expect;           // values sent under "Expect"
    std::vector<std::string> lowerCaseExpect;  // values sent under "expect"
  };

  // Header names are matched byte-wise. A lower-case "expect" is sent beside the client's own
  // empty "Expect", and only an exact "Expect" replaces it. For example, the second case yields
  // Expect "" and expect "100-continue" on the upload.
  const std::vector<Case> cases = {
      {{}, {""}, {}},
      {{{"expect", "100-continue"}}, {""}, {"100-continue"}},
      {{{"Expect", "100-continue"}}, {"100-continue"}, {}},
  };

  for (const ClientKind& kind : ClientKinds())
  {
    for (const Case& c : cases)
    {
      SCOPED_TRACE(kind.name);
      Host().ClearRemoteHttpRequests();
      // The answer does not matter here, because only the headers of the POST are read.
      Host().SetRemoteHttpAnswer(FailedAnswer());

      std::unique_ptr<ITransferClient> client = kind.create(c.configured);
      client->AddDicom("1.2.3", "data");
      client->Execute();
      const FakeHost::RemoteHttpRequest upload = FirstRequest(VelkarnPluginHttpMethod_Post);
      EXPECT_EQ(c.expect, HeaderValues(upload, "Expect"));
      EXPECT_EQ(c.lowerCaseExpect, HeaderValues(upload, "expect"));

      // A connection test is a GET: no "Expect" of the client's own
      Host().ClearRemoteHttpRequests();
      kind.create(c.configured)->TestConnection();
      const FakeHost::RemoteHttpRequest test = FirstRequest(VelkarnPluginHttpMethod_Get);
      // Only an exact "Expect" from the configuration reaches the GET. So the third case expects
      // "100-continue" and the first two expect nothing.
      const std::vector<std::string> configuredExpect = c.configured.count("Expect")
                                                            ? std::vector<std::string>{"100-continue"}
                                                            : std::vector<std::string>{};
      EXPECT_EQ(configuredExpect, HeaderValues(test, "Expect"));
    }
  }
}

TEST_F(TransferClientContractTest, ConfiguredHeadersOverrideTheProtocolHeaders)
{
  // These replace the client's own values. Every request, whether upload or connection test, must
  // carry each of them exactly once.
  const Headers configured = {{"Accept", "application/json"},
                              {"Content-Type", "application/octet-stream"},
                              {"Content-Encoding", "identity"},
                              {"Authorization", "Bearer token"}};

  // The "Content-Encoding" that wins on the upload: only a compressing peer
  // client sets its own after the merge
  const std::map<std::string, std::string> winningEncoding = {{"DicomWebClient", "identity"},
                                                              {"DryxNativeClient", "identity"},
                                                              {"VelkarnPeerClient", "identity"},
                                                              {"VelkarnPeerClient compressing", "gzip"}};

  for (const ClientKind& kind : ClientKinds())
  {
    SCOPED_TRACE(kind.name);
    Host().ClearRemoteHttpRequests();
    Host().SetRemoteHttpAnswer(FailedAnswer());

    // Large enough for the compressing client to compress it
    std::unique_ptr<ITransferClient> client = kind.create(configured);
    client->AddDicom("1.2.3", std::string(VelkarnPeerClient::SMALLEST_COMPRESSED_INSTANCE, 'd'));
    client->Execute();
    client.reset();
    kind.create(configured)->TestConnection();

    for (const auto& request : Host().GetRemoteHttpRequests())
    {
      EXPECT_EQ(std::vector<std::string>{"Bearer token"}, HeaderValues(request, "Authorization"));
      EXPECT_EQ(std::vector<std::string>{"application/json"}, HeaderValues(request, "Accept"));
      EXPECT_EQ(std::vector<std::string>{"application/octet-stream"}, HeaderValues(request, "Content-Type"));
      // Only uploads are POSTs. The connection test's GET carries no body, so even the compressing
      // kind keeps the configured "identity" there.
      const std::string encoding =
          request.method == VelkarnPluginHttpMethod_Post ? winningEncoding.at(kind.name) : "identity";
      EXPECT_EQ(std::vector<std::string>{encoding}, HeaderValues(request, "Content-Encoding"));

      // Authentication travels only in the configured headers
      EXPECT_FALSE(request.username.has_value());
      EXPECT_FALSE(request.password.has_value());
      EXPECT_FALSE(request.certificateFile.has_value());
      // No client kind sets a timeout of its own on any request.
      EXPECT_EQ(0u, request.timeout);
    }
  }
}

// Whatever the remote side answers, a test or an upload fails without
// raising; an upload logs one line when the answer cannot be read, and none
// of its own when the host's call failed (the host logged it).
TEST_F(TransferClientContractTest, FailuresOfTheRemoteSideNeverRaiseAndAreLoggedOnce)
{
  struct Case
  {
    FakeHost::RemoteHttpAnswer answer;
    std::optional<std::vector<Line>> uploadLines;  // none: not checked
  };
  std::vector<Case> cases;
  // These are failures of the host's call itself. The host logs them, so the upload adds nothing
  // shared, only what the kind's failedUploadLines gives.
  for (VelkarnPluginErrorCode code :
       {VelkarnPluginErrorCode_NetworkProtocol, VelkarnPluginErrorCode_Timeout,
        VelkarnPluginErrorCode_Unauthorized, VelkarnPluginErrorCode_InexistentItem,
        VelkarnPluginErrorCode_SslInitialization, VelkarnPluginErrorCode_InternalError})
  {
    cases.push_back({FailedAnswer(code), std::vector<Line>{}});
  }
  // These are readable HTTP answers whose body cannot be parsed as JSON. Each must produce exactly
  // one error line.
  for (const std::string& body : UnreadableBodies())
  {
    cases.push_back({Answer(body), std::vector<Line>{Error("Cannot convert HTTP answer body to JSON")}});
  }
  FakeHost::RemoteHttpAnswer malformedHeaders = Answer("{}");
  malformedHeaders.rawHeaders = "not json";
  // These are broken answer headers of four kinds. Each must still fail without throwing, but
  // which lines get logged is left unchecked.
  cases.push_back({malformedHeaders, std::nullopt});
  FakeHost::RemoteHttpAnswer headersNotAnObject = Answer("{}");
  headersNotAnObject.rawHeaders = "[\"a\"]";
  cases.push_back({headersNotAnObject, std::nullopt});
  FakeHost::RemoteHttpAnswer headerNotAString = Answer("{}");
  headerNotAString.rawHeaders = "{\"Content-Length\": 2}";
  cases.push_back({headerNotAString, std::nullopt});
  FakeHost::RemoteHttpAnswer noHeaders = Answer("{}");
  noHeaders.rawHeaders = "";
  cases.push_back({noHeaders, std::nullopt});

  for (const ClientKind& kind : ClientKinds())
  {
    for (const Case& c : cases)
    {
      // The body is cut to 20 characters so the 10000-character nested body does not flood the
      // trace.
      SCOPED_TRACE(kind.name + " " + c.answer.body.substr(0, 20) + " " + c.answer.rawHeaders.value_or(""));
      Host().SetRemoteHttpAnswer(c.answer);
      // Starting at true means that a throw, which leaves success unchanged, also fails the next
      // check.
      bool success = true;
      std::unique_ptr<ITransferClient> tested = kind.create({});
      EXPECT_NO_THROW(success = tested->TestConnection());
      EXPECT_FALSE(success);
      // Every kind says why, for the administrator.
      EXPECT_FALSE(tested->GetConnectionTestFailure().details.empty());

      // Logs are cleared only here, so the lines compared below come from the upload alone and not
      // from the connection test.
      Host().ClearLogs();
      std::unique_ptr<ITransferClient> client = kind.create({});
      EXPECT_NO_THROW(
          client->AddDicom("1.2.3", std::string(VelkarnPeerClient::SMALLEST_COMPRESSED_INSTANCE, 'd')));
      EXPECT_NO_THROW(success = client->Execute());
      EXPECT_FALSE(success);
      if (c.uploadLines)
      {
        std::vector<Line> expected = *c.uploadLines;
        // The kind's own lines come after the shared ones. For example, an unreadable body on the
        // compressing kind gives the JSON conversion error, then the bad-format reason.
        const std::vector<Line> added = kind.failedUploadLines(c.answer);
        expected.insert(expected.end(), added.begin(), added.end());
        EXPECT_EQ(expected, LoggedLines(Host()));
      }
    }
  }
}
}  // namespace
