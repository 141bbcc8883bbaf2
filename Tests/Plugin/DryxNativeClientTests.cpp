/*
 * Checks DryxNativeClient against a fake host that records outgoing HTTP requests and serves a
 * scripted answer. Instances are added with AddDicom and sent by Execute as one multipart POST.
 * The tests check the URL, the headers and the exact body, then how the portal's JSON answer
 * becomes success or failure and log lines. The fixture installs a fresh fake host before each
 * test, so answers are set before Execute and requests are read after it.
 */
#include "Plugin/DryxNativeClient.h"

#include "Tests/FakeHost/FakeHostInstall.h"
#include "Tests/Plugin/TransferClientTesting.h"

#include <gtest/gtest.h>

using namespace TransferClientTesting;

namespace
{
class DryxNativeClientTest : public ::testing::Test
{
protected:
  void SetUp() override { host_ = &InstallFakeHost(); }

  FakeHost& Host() { return *host_; }

private:
  FakeHost* host_ = nullptr;
};

// The smallest answer taken as full success: all three arrays present and both failure lists
// empty.
const char* const ACCEPTED =
    R"({"content": {"studies": [], "badFormatFiles": [], "unexpectedErrorFiles": []}})";

TEST_F(DryxNativeClientTest, UploadsTheWholeBatchAsOneMultipartForm)
{
  const auto instances = SampleInstances();
  Host().SetRemoteHttpAnswer(Answer(ACCEPTED));

  // The trailing slash of the base URL is dropped before the API path is appended, so the request
  // has no double slash.
  DryxNativeClient client("https://site.dryx.zenbar.cloud/", {{"Authorization", "DryxKey 123"}});
  for (const auto& instance : instances)
  {
    client.AddDicom(instance.first, instance.second);
  }
  ASSERT_TRUE(client.Execute());

  const auto requests = Host().GetRemoteHttpRequests();
  ASSERT_EQ(1u, requests.size());
  const FakeHost::RemoteHttpRequest& request = requests[0];
  EXPECT_EQ(VelkarnPluginHttpMethod_Post, request.method);
  EXPECT_EQ("https://site.dryx.zenbar.cloud/api/v1/instances", request.url);

  const std::vector<std::string> contentType = HeaderValues(request, "Content-Type");
  ASSERT_EQ(1u, contentType.size());
  // The boundary is random, so it is read back from the header, checked only for its UUID form,
  // and then used to rebuild the expected body.
  const std::string boundary = BoundaryOf(contentType[0]);
  EXPECT_TRUE(IsUuid(boundary)) << boundary;
  EXPECT_EQ("multipart/form-data; boundary=" + boundary, contentType[0]);

  // Configured headers come first and an empty Expect header last; the list must match exactly,
  // with no extra header.
  const std::vector<std::pair<std::string, std::string>> expectedHeaders = {
      {"Authorization", "DryxKey 123"}, {"Content-Type", contentType[0]}, {"Expect", ""}};
  EXPECT_EQ(expectedHeaders, request.headers);

  // Each part is named "files" and gets a file name from its position in the batch, so the second
  // instance becomes dicom-1.dcm. Every part ends with CRLF, and the closing boundary has nothing
  // after it.
  std::string expectedBody;
  for (size_t i = 0; i < instances.size(); i++)
  {
    const std::string& dicom = instances[i].second;
    expectedBody += "--" + boundary +
                    "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"dicom-" +
                    std::to_string(i) + ".dcm\"\r\nContent-Length: " + std::to_string(dicom.size()) +
                    "\r\nContent-Type: application/dicom\r\n\r\n" + dicom + "\r\n";
  }
  expectedBody += "--" + boundary + "--";
  // Sizes are compared first and the bodies only as a boolean, so a mismatch does not print two
  // binary bodies.
  EXPECT_EQ(expectedBody.size(), request.body.size());
  EXPECT_TRUE(expectedBody == request.body);
  EXPECT_TRUE(LoggedLines(Host()).empty());
}

// The batch holds dicom-0.dcm (1.2.3), dicom-1.dcm (1.2.4) and dicom-2.dcm
// (1.2.3 again: an instance added twice gets two names).
TEST_F(DryxNativeClientTest, ReportsTheFilesThatThePortalRejected)
{
  const std::string badFile = "Dryx protocol - Bad file format for SOP Instance UID: ";
  const std::string unexpected = "Dryx protocol - Unexpected error in DICOM file with SOP Instance UID: ";
  const Line summary = Error("Some instances were not properly received by the remote Dryx server");
  const Line badFormat = Error("Bad format of the Dryx answer");

  struct Case
  {
    std::string answer;
    bool success;
    std::vector<Line> logs;
  };

  // Each case gives the answer, whether Execute succeeds, and the exact log lines in order. Extra
  // members and the contents of "studies" are ignored. Warnings follow the arrays' order,
  // bad-format names before unexpected-error names, and a rejected batch ends with the summary
  // error. A missing array or one of the wrong type gives only the bad-format error.
  const std::vector<Case> cases = {
      {ACCEPTED, true, {}},
      {R"({"content": {"studies": [{"id": 1}, 2, "x"], "badFormatFiles": [], "unexpectedErrorFiles": []},
           "extra": 1})",
       true,
       {}},
      {R"({"content": {"studies": [], "badFormatFiles": ["dicom-1.dcm"], "unexpectedErrorFiles": []}})",
       false,
       {Warning(badFile + "1.2.4"), summary}},
      {R"({"content": {"studies": [], "badFormatFiles": ["dicom-2.dcm", "dicom-0.dcm"],
           "unexpectedErrorFiles": ["dicom-1.dcm"]}})",
       false,
       {Warning(badFile + "1.2.3"), Warning(badFile + "1.2.3"), Warning(unexpected + "1.2.4"), summary}},
      {R"({"content": {"studies": [], "badFormatFiles": [], "unexpectedErrorFiles": ["dicom-0.dcm"]}})",
       false,
       {Warning(unexpected + "1.2.3"), summary}},
      // Names this batch did not send, and elements that are not names, only fail the batch
      {R"({"content": {"studies": [], "badFormatFiles": ["dicom-3.dcm", "DICOM-0.dcm", "dicom-0.dcm ", 0, null,
           ["dicom-0.dcm"], {"dicom-0.dcm": 1}], "unexpectedErrorFiles": []}})",
       false,
       {summary}},
      {R"({"content": {"studies": [], "badFormatFiles": [], "unexpectedErrorFiles": [false]}})",
       false,
       {summary}},
      // Not the expected structure
      {R"({"content": {"studies": [], "badFormatFiles": []}})", false, {badFormat}},
      {R"({"content": {"studies": [], "badFormatFiles": [], "unexpectedErrorFiles": {}}})",
       false,
       {badFormat}},
      {R"({"content": {"studies": [], "badFormatFiles": "dicom-0.dcm", "unexpectedErrorFiles": []}})",
       false,
       {badFormat}},
      {R"({"content": {"studies": {}, "badFormatFiles": [], "unexpectedErrorFiles": []}})",
       false,
       {badFormat}},
      {R"({"content": {"badFormatFiles": [], "unexpectedErrorFiles": []}})", false, {badFormat}},
      {R"({"content": [[], [], []]})", false, {badFormat}},
      {R"({"content": null})", false, {badFormat}},
      {R"({"studies": [], "badFormatFiles": [], "unexpectedErrorFiles": []})", false, {badFormat}},
      {R"([{"content": {}}])", false, {badFormat}},
      {R"("content")", false, {badFormat}},
      {R"(null)", false, {badFormat}},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.answer);
    Host().ClearLogs();
    Host().SetRemoteHttpAnswer(Answer(c.answer));

    // No headers and no trailing slash here, because only the handling of the answer is under
    // test.
    DryxNativeClient client("https://site.dryx.zenbar.cloud", {});
    client.AddDicom("1.2.3", "first");
    client.AddDicom("1.2.4", "second");
    // The repeated UID gets its own name, dicom-2.dcm, so two names map back to 1.2.3.
    client.AddDicom("1.2.3", "first again");
    EXPECT_EQ(c.success, client.Execute());
    EXPECT_EQ(c.logs, LoggedLines(Host()));
  }
}

TEST_F(DryxNativeClientTest, TestConnectionAsksForTheAccountAndWantsItsContent)
{
  // Connection succeeds when the answer is an object with a member named exactly "content",
  // whatever its value, null included. A different case, an empty object, an array or a string
  // fail. The base URL has two trailing slashes, yet the expected URL has none.
  ExpectConnectionTests(Host(),
                        []
                        {
                          return std::make_unique<DryxNativeClient>(
                              "https://site.dryx.zenbar.cloud//", Headers{{"Authorization", "DryxKey 123"}});
                        },
                        {
                            {Answer(R"({"content": {"email": "someone@example.org"}})"), true},
                            {Answer(R"({"content": null})"), true},
                            {Answer(R"({"Content": {}})"), false},
                            {Answer("{}"), false},
                            {Answer(R"([{"content": {}}])"), false},
                            {Answer(R"("content")"), false},
                        },
                        "https://site.dryx.zenbar.cloud/api/v1/me", {{"Authorization", "DryxKey 123"}});
}
}  // namespace
