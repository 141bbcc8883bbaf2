/*
 * Checks the DICOMweb client against a fake host that records each outgoing HTTP request and
 * replays a canned answer. A client collects instances with AddDicom, and Execute sends them as
 * one multipart/related POST. It then judges the server's acknowledgement: every sent SOP Instance
 * UID must be named in the Referenced SOP Sequence. The tests check the request's URL, headers and
 * exact body, the per-client boundary, how each shape of answer maps to success and logged lines,
 * and the connection test's request for one study.
 */
#include "Plugin/DicomWebClient.h"

#include "Tests/FakeHost/FakeHostInstall.h"
#include "Tests/Plugin/TransferClientTesting.h"

#include <gtest/gtest.h>

using namespace TransferClientTesting;

namespace
{
class DicomWebClientTest : public ::testing::Test
{
protected:
  void SetUp() override { host_ = &InstallFakeHost(); }

  FakeHost& Host() { return *host_; }

  // A DICOMweb acknowledgement whose Referenced SOP Sequence names "uids".
  static Json::Value Acknowledgement(const std::vector<std::string>& uids)
  {
    // Each item holds a fixed value under 00081150 and one given UID under 00081155, the member
    // the client matches against what it sent.
    Json::Value items = Json::arrayValue;
    for (const std::string& uid : uids)
    {
      Json::Value item;
      item["00081150"]["vr"] = "UI";
      item["00081150"]["Value"].append("1.2.840.10008.5.1.4.1.1.2");
      item["00081155"]["vr"] = "UI";
      item["00081155"]["Value"].append(uid);
      items.append(item);
    }
    Json::Value answer;
    answer["00081199"]["vr"] = "SQ";
    answer["00081199"]["Value"] = items;
    return answer;
  }

private:
  FakeHost* host_ = nullptr;
};

TEST_F(DicomWebClientTest, UploadsTheWholeBatchAsOneMultipartRelatedRequest)
{
  const auto instances = SampleInstances();
  Host().SetRemoteHttpAnswer(JsonAnswer(Acknowledgement({"1.2.840.1", "1.2.840.2", "1.2.840.3"})));

  // The three trailing slashes are dropped before "/studies" is appended, giving the URL checked
  // below.
  DicomWebClient client("https://pacs.example/dicom-web///", {{"Authorization", "Bearer secret"}});
  for (const auto& instance : instances)
  {
    client.AddDicom(instance.first, instance.second);
  }
  ASSERT_TRUE(client.Execute());

  const auto requests = Host().GetRemoteHttpRequests();
  // The whole batch goes out in one request, not one per instance.
  ASSERT_EQ(1u, requests.size());
  const FakeHost::RemoteHttpRequest& request = requests[0];
  EXPECT_EQ(VelkarnPluginHttpMethod_Post, request.method);
  EXPECT_EQ("https://pacs.example/dicom-web/studies", request.url);

  const std::vector<std::string> contentType = HeaderValues(request, "Content-Type");
  ASSERT_EQ(1u, contentType.size());
  // The boundary is read back from the header so the body can be rebuilt with it; it must look
  // like a UUID.
  const std::string boundary = BoundaryOf(contentType[0]);
  EXPECT_TRUE(IsUuid(boundary)) << boundary;
  EXPECT_EQ("multipart/related; type=\"application/dicom\"; boundary=" + boundary, contentType[0]);

  // Compared as an ordered list: the caller's Authorization header is kept, and Expect is sent
  // with an empty value.
  const std::vector<std::pair<std::string, std::string>> expectedHeaders = {
      {"Accept", "application/dicom+json"},
      {"Authorization", "Bearer secret"},
      {"Content-Type", contentType[0]},
      {"Expect", ""}};
  EXPECT_EQ(expectedHeaders, request.headers);

  // Each part is "--B", CRLF, its Content-Length and Content-Type lines, a blank line, the bytes
  // and a CRLF. For the 4-byte "data" a part reads "--B\r\nContent-Length: 4\r\nContent-Type:
  // application/dicom\r\n\r\ndata\r\n". The closing "--B--" ends the body with no CRLF after it.
  std::string expectedBody;
  for (const auto& instance : instances)
  {
    expectedBody += "--" + boundary + "\r\nContent-Length: " + std::to_string(instance.second.size()) +
                    "\r\nContent-Type: application/dicom\r\n\r\n" + instance.second + "\r\n";
  }
  expectedBody += "--" + boundary + "--";
  EXPECT_FALSE(request.bodyNull);
  // The sizes are compared first for a readable message; the full bodies go through EXPECT_TRUE so
  // a mismatch does not print both bodies.
  EXPECT_EQ(expectedBody.size(), request.body.size());
  EXPECT_TRUE(expectedBody == request.body);

  // Nothing but the request's own headers: no credentials, certificate or timeout
  EXPECT_FALSE(request.username.has_value());
  EXPECT_FALSE(request.certificateFile.has_value());
  EXPECT_EQ(0u, request.timeout);
  EXPECT_TRUE(LoggedLines(Host()).empty());
}

TEST_F(DicomWebClientTest, EachClientHasABoundaryOfItsOwn)
{
  Host().SetRemoteHttpAnswer(JsonAnswer(Acknowledgement({"1.2"})));
  for (int i = 0; i < 2; i++)
  {
    DicomWebClient client("http://pacs", {});
    client.AddDicom("1.2", "data");
    client.Execute();
  }

  const auto requests = Host().GetRemoteHttpRequests();
  ASSERT_EQ(2u, requests.size());
  // Two clients built the same way still differ, so the boundary is drawn anew per client rather
  // than fixed.
  EXPECT_NE(BoundaryOf(HeaderValues(requests[0], "Content-Type").at(0)),
            BoundaryOf(HeaderValues(requests[1], "Content-Type").at(0)));
}

// The batch sends "1.2.3" twice and "1.2.4" once; each case is the answer of
// the server, the expected outcome and every line logged.
TEST_F(DicomWebClientTest, JudgesTheAcknowledgementByItsShape)
{
  // A 1 MiB UID that matches no sent UID; the case using it expects both sent UIDs reported
  // missing.
  const std::string hugeUid(1 << 20, '7');
  const std::string cannotSend = "Cannot send to the remote server the SOP Instance UID: ";
  const std::string badFormat = "Bad format of the DICOMweb answer";

  struct Case
  {
    std::string answer;
    bool success;
    std::vector<Line> logs;
  };

  // Success needs every distinct sent UID among the acknowledged ones, matched exactly; extra UIDs
  // and other members are ignored. Each missing UID logs one line, in sorted order, once even
  // though "1.2.3" was sent twice. An item that is not an object whose 00081155 object holds a
  // Value array of exactly one string fails the batch without a line. An answer lacking the
  // sequence as an object with a Value array logs the format error instead.
  const std::vector<Case> cases = {
      // Acknowledged: one acknowledgement of the twice-sent UID suffices, unknown UIDs are ignored
      {R"({"00081199": {"Value": [{"00081155": {"Value": ["1.2.3"]}}, {"00081155": {"Value": ["1.2.4"]}}]}})",
       true,
       {}},
      {R"({"00081199": {"Value": [{"00081155": {"Value": ["9.9"]}}, {"00081155": {"Value": ["1.2.4"]}},
           {"00081155": {"Value": ["1.2.3"]}}]}, "00081198": {"Value": [{}]}, "00081190": {"Value": ["x"]}})",
       true,
       {}},
      // Some UIDs missing: one line per UID, in sorted order
      {R"({"00081199": {"Value": []}})", false, {Error(cannotSend + "1.2.3"), Error(cannotSend + "1.2.4")}},
      {R"({"00081199": {"Value": [{"00081155": {"Value": ["1.2.4"]}}]}})",
       false,
       {Error(cannotSend + "1.2.3")}},
      {R"({"00081199": {"Value": [{"00081155": {"Value": ["1.2.3 "]}}, {"00081155": {"Value": ["1.2.4"]}}]}})",
       false,
       {Error(cannotSend + "1.2.3")}},
      {R"({"00081199": {"Value": [{"00081155": {"Value": [")" + hugeUid + R"("]}}]}})",
       false,
       {Error(cannotSend + "1.2.3"), Error(cannotSend + "1.2.4")}},
      // An item of the wrong shape: failure without a line, even when everything was acknowledged
      {R"({"00081199": {"Value": [{"00081155": {"Value": ["1.2.3"]}}, {"00081155": {"Value": ["1.2.4"]}},
           {"00081155": {"Value": ["1.2.3", "1.2.4"]}}]}})",
       false,
       {}},
      {R"({"00081199": {"Value": [42]}})", false, {}},
      {R"({"00081199": {"Value": [null]}})", false, {}},
      {R"({"00081199": {"Value": [["1.2.3"]]}})", false, {}},
      {R"({"00081199": {"Value": [{}]}})", false, {}},
      {R"({"00081199": {"Value": [{"00081155": "1.2.3"}]}})", false, {}},
      {R"({"00081199": {"Value": [{"00081155": ["1.2.3"]}]}})", false, {}},
      {R"({"00081199": {"Value": [{"00081155": {"vr": "UI"}}]}})", false, {}},
      {R"({"00081199": {"Value": [{"00081155": {"Value": "1.2.3"}}]}})", false, {}},
      {R"({"00081199": {"Value": [{"00081155": {"Value": []}}]}})", false, {}},
      {R"({"00081199": {"Value": [{"00081155": {"Value": [1.23]}}]}})", false, {}},
      {R"({"00081199": {"Value": [{"00081155": {"Value": [{"Alphabetic": "1.2.3"}]}}]}})", false, {}},
      // No Referenced SOP Sequence of the expected structure
      {R"({"00081198": {"Value": [{"00081155": {"Value": ["1.2.3"]}}]}})", false, {Error(badFormat)}},
      {R"({"00081199": [{"00081155": {"Value": ["1.2.3"]}}]})", false, {Error(badFormat)}},
      {R"({"00081199": {"vr": "SQ"}})", false, {Error(badFormat)}},
      {R"({"00081199": {"Value": {"00081155": {"Value": ["1.2.3"]}}}})", false, {Error(badFormat)}},
      {R"({"00081199": {"Value": null}})", false, {Error(badFormat)}},
      {R"({"00081199": null})", false, {Error(badFormat)}},
      {R"({})", false, {Error(badFormat)}},
      {R"([{"00081199": {"Value": []}}])", false, {Error(badFormat)}},
      {R"("00081199")", false, {Error(badFormat)}},
      {R"(1199)", false, {Error(badFormat)}},
      {R"(null)", false, {Error(badFormat)}},
      {R"(true)", false, {Error(badFormat)}},
  };

  for (const Case& c : cases)
  {
    // Only the first 200 characters go into the trace, so the 1 MiB case does not flood failure
    // output.
    SCOPED_TRACE(c.answer.substr(0, 200));
    Host().ClearLogs();
    Host().SetRemoteHttpAnswer(Answer(c.answer));

    DicomWebClient client("http://pacs/dicom-web", {});
    client.AddDicom("1.2.3", "first");
    client.AddDicom("1.2.4", "second");
    // Resends a UID with other bytes, which the expected lines show is reported at most once.
    client.AddDicom("1.2.3", "first again");
    EXPECT_EQ(c.success, client.Execute());
    EXPECT_EQ(c.logs, LoggedLines(Host()));
  }
}

TEST_F(DicomWebClientTest, TestConnectionAsksForOneStudyAndWantsAJsonArray)
{
  // Only answers parsing as a JSON array, empty or not, pass; an object, a JSON string holding
  // "[]", null, a number or a failed answer fail. The request goes to the root, its trailing slash
  // dropped, plus "/studies?limit=1", carrying Accept and the caller's headers.
  ExpectConnectionTests(Host(),
                        []
                        {
                          return std::make_unique<DicomWebClient>("http://pacs/dicom-web/",
                                                                  Headers{{"Authorization", "Basic abc"}});
                        },
                        {
                            {Answer("[]"), true},
                            {Answer(R"([{"0020000D": {"vr": "UI", "Value": ["1.2"]}}])"), true},
                            {Answer("{}"), false},
                            {Answer(R"({"studies": []})"), false},
                            {Answer(R"("[]")"), false},
                            {Answer("null"), false},
                            {Answer("0"), false},
                            {FailedAnswer(), false},
                        },
                        "http://pacs/dicom-web/studies?limit=1",
                        {{"Accept", "application/dicom+json"}, {"Authorization", "Basic abc"}});
}
}  // namespace
