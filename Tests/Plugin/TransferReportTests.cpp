/*
 * Checks how each transfer client fills its TransferReport and its connection-test failure from
 * what the fake host answers. Each test sets a canned answer, a status or a request handler, and
 * runs a client through AddDicom and Execute or TestConnection. It then checks whether the report
 * calls the destination unreachable, refuses the whole batch, or names refused instances with
 * reasons. The DICOMweb and portal clients send a batch in one request. The peer client uploads
 * instance by instance and is checked for when it stops and how it confirms what was stored.
 * IsTransientHttpStatus is tested directly.
 */
#include "Plugin/DicomWebClient.h"
#include "Plugin/DryxNativeClient.h"
#include "Plugin/TransferReport.h"
#include "Plugin/VelkarnPeerClient.h"
#include "Tests/FakeHost/FakeHostInstall.h"
#include "Tests/Plugin/TransferClientTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace TransferClientTesting;

namespace
{
// Builds an answer that carries only a status. Status 0 stands for no HTTP answer at all, and 401
// carries the Unauthorized code. Any other status is a failed call with NetworkProtocol.
// transportFailure says why nothing answered, as the host would report it.
FakeHost::RemoteHttpAnswer StatusAnswer(
    uint16_t status, VelkarnPluginHttpFailure transportFailure = VelkarnPluginHttpFailure_None)
{
  FakeHost::RemoteHttpAnswer answer;
  answer.code = status == 0 ? VelkarnPluginErrorCode_NetworkProtocol
                            : (status == 401 ? VelkarnPluginErrorCode_Unauthorized
                                             : VelkarnPluginErrorCode_NetworkProtocol);
  answer.status = status;
  answer.transportFailure = transportFailure;
  return answer;
}

// Builds a JSON dataset item holding uid as the one value under tag 00081155, the form in which
// the STOW-RS answer below lists instances.
Json::Value Referenced(const std::string& uid)
{
  Json::Value item;
  item["00081155"]["Value"].append(uid);
  return item;
}

class TransferReportTest : public ::testing::Test
{
protected:
  FakeHost* host_ = nullptr;

  void SetUp() override
  {
    host_ = &InstallFakeHost();
    // Reset runs before every test, so each test starts from the fake host's initial state.
    host_->Reset();
  }
};
}  // namespace

TEST_F(TransferReportTest, StatusesThatMeanNotNowAreTransient)
{
  // "Not now": nothing answered, server errors, throttling, a credential
  // refused for a while. Anything else is the destination refusing.
  for (uint16_t status : {0, 401, 403, 408, 429, 500, 502, 503, 504})
  {
    // The boundary is not the status class: 401, 403 and 408 count as transient, while 400 and 404
    // do not.
    EXPECT_TRUE(TransferReport::IsTransientHttpStatus(status)) << status;
  }
  for (uint16_t status : {200, 204, 301, 400, 404, 405, 409, 413, 415, 422})
  {
    EXPECT_FALSE(TransferReport::IsTransientHttpStatus(status)) << status;
  }
}

TEST_F(TransferReportTest, BatchingClientsReportTheStatusOfTheirOneRequest)
{
  struct Case
  {
    uint16_t status;
    bool unreachable;
    const char* reason;
  };
  // Status 0 and the transient statuses make the destination unreachable. 409 and 400 refuse the
  // whole batch, and the reason only quotes the status, for example "HTTP status 409".
  const Case cases[] = {{0, true, "no answer from the destination"},
                        {503, true, "HTTP status 503"},
                        {429, true, "HTTP status 429"},
                        {409, false, "HTTP status 409"},
                        {400, false, "HTTP status 400"}};

  for (const Case& c : cases)
  {
    host_->SetRemoteHttpAnswer(StatusAnswer(c.status));

    DicomWebClient dicomWeb("https://pacs.example/dicom-web", {});
    dicomWeb.AddDicom("1.2.3", "dicom");
    EXPECT_FALSE(dicomWeb.Execute());

    DryxNativeClient dryx("https://portal.example", {});
    dryx.AddDicom("1.2.3", "dicom");
    EXPECT_FALSE(dryx.Execute());

    // Both batching clients must agree on every field. A refusal of the whole request names no
    // single instance, so the refused map stays empty.
    for (const TransferReport* report : {&dicomWeb.GetReport(), &dryx.GetReport()})
    {
      EXPECT_EQ(c.unreachable, report->IsUnreachable()) << c.status;
      EXPECT_EQ(!c.unreachable, report->IsBatchRefused()) << c.status;
      EXPECT_EQ(c.reason, report->GetReason());
      EXPECT_TRUE(report->GetRefusedInstances().empty());
    }
  }
}

TEST_F(TransferReportTest, WhyNothingAnsweredIsNamedByEveryClientAndItsConnectionTest)
{
  // The batch's reason keeps its leading words and says why in brackets; the
  // connection test says the same in a sentence of its own. Neither names
  // the URL nor the configured headers.
  struct Case
  {
    VelkarnPluginHttpFailure failure;
    const char* batchReason;
    const char* testDetails;
  };
  // Each known transport failure appends its own clause after "no answer from the destination: ".
  // Other, None and an out-of-range value such as 1000 fall back to the bare reason and a generic
  // sentence.
  const Case cases[] = {
      {VelkarnPluginHttpFailure_ConnectionRefused,
       "no answer from the destination: the connection was refused", "The connection was refused."},
      {VelkarnPluginHttpFailure_NameNotResolved,
       "no answer from the destination: the destination's name does not resolve",
       "The destination's name does not resolve."},
      {VelkarnPluginHttpFailure_TimedOut, "no answer from the destination: the connection timed out",
       "The connection timed out."},
      {VelkarnPluginHttpFailure_CertificateUntrusted,
       "no answer from the destination: the destination's certificate is not trusted",
       "The destination's certificate is not trusted."},
      {VelkarnPluginHttpFailure_CertificateNameMismatch,
       "no answer from the destination: the destination's certificate does not match its name",
       "The destination's certificate does not match its name."},
      {VelkarnPluginHttpFailure_SecureConnectionFailed,
       "no answer from the destination: the secure connection could not be established",
       "The secure connection could not be established."},
      {VelkarnPluginHttpFailure_ConnectionLost,
       "no answer from the destination: the connection closed before an answer came",
       "The connection closed before an answer came."},
      {VelkarnPluginHttpFailure_ProxyFailed,
       "no answer from the destination: the HTTP proxy could not be used",
       "The HTTP proxy could not be used."},
      {VelkarnPluginHttpFailure_AnswerTooLarge,
       "no answer from the destination: the destination's answer was larger than the host accepts",
       "The destination's answer was larger than the host accepts."},
      // The host does not say, or says something this plug-in does not know.
      {VelkarnPluginHttpFailure_Other, "no answer from the destination",
       "The destination could not be reached."},
      {VelkarnPluginHttpFailure_None, "no answer from the destination",
       "The destination could not be reached."},
      {static_cast<VelkarnPluginHttpFailure>(1000), "no answer from the destination",
       "The destination could not be reached."},
  };

  // Because the checks below compare whole strings, they prove this secret appears in neither the
  // reason nor the details.
  const Headers secret = {{"Authorization", "Bearer secret-key-31f"}};
  const std::vector<std::function<std::unique_ptr<ITransferClient>()>> clients = {
      [&] { return std::make_unique<DicomWebClient>("https://pacs.example/dicom-web", secret); },
      [&] { return std::make_unique<DryxNativeClient>("https://portal.example", secret); },
      // The peer client sends on threads of its own: the failure is read on
      // the thread that made the request (the fake host keeps it per thread).
      [&] { return std::make_unique<VelkarnPeerClient>("https://peer.example", secret, true); },
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.batchReason);
    // Status 0 carries no HTTP answer, only the transport failure, and every client kind is run
    // against it.
    host_->SetRemoteHttpAnswer(StatusAnswer(0, c.failure));

    for (const auto& create : clients)
    {
      std::unique_ptr<ITransferClient> client = create();
      client->AddDicom("1.2.3", "dicom");
      EXPECT_FALSE(client->Execute());
      EXPECT_TRUE(client->GetReport().IsUnreachable());
      EXPECT_EQ(c.batchReason, client->GetReport().GetReason());

      // A fresh client is used, so the connection-test failure cannot come from the state the
      // upload left.
      std::unique_ptr<ITransferClient> tested = create();
      EXPECT_FALSE(tested->TestConnection());
      EXPECT_EQ(c.testDetails, tested->GetConnectionTestFailure().details);
      EXPECT_TRUE(tested->GetConnectionTestFailure().unreachable);
    }
  }
}

TEST_F(TransferReportTest, StowRsAnswerTellsWhichInstancesWereRefused)
{
  Json::Value failed = Referenced("1.2.3.2");
  failed["00081197"]["Value"].append(0x0110);

  Json::Value answer;
  answer["00081199"]["Value"].append(Referenced("1.2.3.1"));
  answer["00081199"]["Value"].append(Referenced("1.2.3.3"));
  answer["00081198"]["Value"].append(failed);
  host_->SetRemoteHttpAnswer(JsonAnswer(answer));

  DicomWebClient client("https://pacs.example/dicom-web", {});
  for (const char* uid : {"1.2.3.1", "1.2.3.2", "1.2.3.3", "1.2.3.4"})
  {
    client.AddDicom(uid, "dicom");
  }
  // Any refused instance makes Execute return false, even though the batch as a whole was neither
  // refused nor unreachable.
  EXPECT_FALSE(client.Execute());

  const TransferReport& report = client.GetReport();
  EXPECT_FALSE(report.IsUnreachable());
  EXPECT_FALSE(report.IsBatchRefused());
  EXPECT_EQ((std::map<std::string, std::string>{{"1.2.3.2", "STOW-RS failure reason 0x0110"},
                                                {"1.2.3.4", "Not acknowledged by the DICOMweb server"}}),
            report.GetRefusedInstances());
}

TEST_F(TransferReportTest, PortalReportNamesTheRefusedFiles)
{
  Json::Value answer;
  answer["content"]["studies"] = Json::arrayValue;
  answer["content"]["badFormatFiles"].append("dicom-1.dcm");
  answer["content"]["unexpectedErrorFiles"] = Json::arrayValue;
  host_->SetRemoteHttpAnswer(JsonAnswer(answer));

  DryxNativeClient client("https://portal.example", {});
  client.AddDicom("1.2.3.0", "dicom");
  client.AddDicom("1.2.3.1", "dicom");
  EXPECT_FALSE(client.Execute());
  EXPECT_EQ((std::map<std::string, std::string>{{"1.2.3.1", "Bad file format"}}),
            client.GetReport().GetRefusedInstances());
  EXPECT_FALSE(client.GetReport().IsBatchRefused());

  // A report naming nothing that was sent cannot be pinned on one instance.
  answer["content"]["badFormatFiles"][0] = "dicom-9.dcm";
  host_->SetRemoteHttpAnswer(JsonAnswer(answer));
  DryxNativeClient other("https://portal.example", {});
  other.AddDicom("1.2.3.0", "dicom");
  EXPECT_FALSE(other.Execute());
  EXPECT_TRUE(other.GetReport().IsBatchRefused());
}

TEST_F(TransferReportTest, PeerClientGoesOnAfterARefusalOnlyWhenAsked)
{
  // Every upload is refused with "status"; the instance's body is its UID.
  const size_t count = 10;

  struct Case
  {
    bool continueAfterRefusal;
    uint16_t status;
    bool allSent;  // otherwise only those already in flight at the first failure
    bool unreachable;
  };
  // A 400 refusal stops the batch unless continueAfterRefusal is set. A 503 stops it in every
  // case.
  const Case cases[] = {
      {false, 400, false, false},
      {true, 400, true, false},
      // An unreachable destination ends the batch whatever the setting.
      {true, 503, false, true},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.continueAfterRefusal) + " " + std::to_string(c.status));
    host_->SetRemoteHttpAnswer(StatusAnswer(c.status));
    host_->ClearRemoteHttpRequests();

    VelkarnPeerClient client("https://peer.example", {}, false);
    client.SetContinueAfterRefusal(c.continueAfterRefusal);
    for (size_t i = 0; i < count; i++)
    {
      // The body equals the UID, so each recorded upload's body maps back to the instance it
      // carried.
      client.AddDicom("1.2.3." + std::to_string(i), "1.2.3." + std::to_string(i));
    }
    EXPECT_FALSE(client.Execute());

    const std::vector<FakeHost::RemoteHttpRequest> uploads = host_->GetRemoteHttpRequests();
    if (c.allSent)
    {
      EXPECT_EQ(count, uploads.size());
    }
    else
    {
      // When the batch stops early, only a range is checked: at least one upload and at most
      // MOST_CONCURRENT_INSTANCES.
      EXPECT_GE(uploads.size(), 1u);
      EXPECT_LE(uploads.size(), VelkarnPeerClient::MOST_CONCURRENT_INSTANCES);
    }

    // Each refused instance is named, with the reason; an unreachable
    // destination names none.
    EXPECT_EQ(c.unreachable, client.GetReport().IsUnreachable());
    std::map<std::string, std::string> expected;
    if (!c.unreachable)
    {
      for (const FakeHost::RemoteHttpRequest& upload : uploads)
      {
        // Every recorded upload was refused. For example, with all ten sent, the expected map
        // holds ten UIDs, each with "HTTP status 400".
        expected[upload.body] = "HTTP status 400";
      }
    }
    EXPECT_EQ(expected, client.GetReport().GetRefusedInstances());
  }
}

TEST_F(TransferReportTest, PeerStoringAnotherInstanceRefusesThatInstance)
{
  // The POST upload is accepted with an ID, while every GET answers with a SOP Instance UID
  // different from the one sent.
  host_->SetRemoteHttpHandler(
      [](const FakeHost::RemoteHttpRequest& request, const _VelkarnPluginCallRemoteHttp&)
      {
        return request.method == VelkarnPluginHttpMethod_Post
                   ? Answer(R"({"ID": "remote"})")
                   : Answer(R"({"MainDicomTags": {"SOPInstanceUID": "9.9.9"}})");
      });

  VelkarnPeerClient client("https://peer.example", {}, false);
  client.AddDicom("1.2.3", "dicom");
  EXPECT_FALSE(client.Execute());
  // The upload itself succeeded, but the UID mismatch refuses the instance, and Execute returns
  // false.
  EXPECT_EQ((std::map<std::string, std::string>{
                {"1.2.3", "The destination stored another SOP Instance UID: 9.9.9"}}),
            client.GetReport().GetRefusedInstances());
}
