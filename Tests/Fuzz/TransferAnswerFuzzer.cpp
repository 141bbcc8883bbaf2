// Fuzz target of the answers of the remote destinations, driven through the
// transfer clients with the fake host's outgoing-call handler. The first byte
// of the input chooses the answer under test:
//   0  the STOW-RS answer to a batch of two instances (DICOMweb client)
//   1  the portal's answer to a batch of two instances (portal client)
//   2  a peer's answer to the upload of one instance (peer client)
//   3  a peer's answer to the verification of that upload (peer client)
//   4, 5, 6  the answer to the connection test of these three clients
// The rest is the answer body; when it holds the line "--headers--", what
// follows it is handed back verbatim as the answer headers.
//
// Whatever the answer: no crash, every host buffer released, every request
// sent under the destination's URL, and a batch reported as sent only when
// the answer names each of its SOP Instance UIDs (STOW-RS, peer
// verification).

#include "Plugin/DicomWebClient.h"
#include "Plugin/DryxNativeClient.h"
#include "Plugin/VelkarnPeerClient.h"
#include "Tests/Fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace
{
const char* const BASE_URL = "https://destination.example/root";
const char* const UID_1 = "1.2.826.0.1.3680043.10.1";
const char* const UID_2 = "1.2.826.0.1.3680043.10.2";
const char* const HEADERS_SEPARATOR = "\n--headers--\n";

enum Stage
{
  Stage_StowAnswer,
  Stage_PortalAnswer,
  Stage_PeerUploadAnswer,
  Stage_PeerVerificationAnswer,
  Stage_StowTest,
  Stage_PortalTest,
  Stage_PeerTest,
  Stage_Count
};

std::unique_ptr<ITransferClient> CreateClient(Stage stage)
{
  const std::map<std::string, std::string> headers = {{"Authorization", "Bearer secret"}};
  switch (stage)
  {
    case Stage_StowAnswer:
    case Stage_StowTest:
      return std::make_unique<DicomWebClient>(BASE_URL, headers);
    case Stage_PortalAnswer:
    case Stage_PortalTest:
      return std::make_unique<DryxNativeClient>(BASE_URL, headers);
    default:
      return std::make_unique<VelkarnPeerClient>(BASE_URL, headers, stage == Stage_PeerUploadAnswer);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
  {
    return 0;
  }

  FakeHost& host = FuzzSupport::PrepareFakeHost();
  const Stage stage = static_cast<Stage>(data[0] % Stage_Count);
  const std::string input = FuzzSupport::ToText(data + 1, size - 1);

  FakeHost::RemoteHttpAnswer fuzzed;
  const size_t separator = input.find(HEADERS_SEPARATOR);
  fuzzed.body = input.substr(0, separator);
  if (separator != std::string::npos)
  {
    fuzzed.rawHeaders = input.substr(separator + std::string(HEADERS_SEPARATOR).size());
  }

  // The peer client uploads, then verifies: the stage under test gets the
  // fuzzed answer, the other one a sound answer.
  host.SetRemoteHttpHandler(
      [stage, fuzzed](const FakeHost::RemoteHttpRequest& request, const _VelkarnPluginCallRemoteHttp&)
      {
        FakeHost::RemoteHttpAnswer sound;
        if (stage == Stage_PeerUploadAnswer && request.method == VelkarnPluginHttpMethod_Get)
        {
          sound.body = std::string("{\"MainDicomTags\": {\"SOPInstanceUID\": \"") + UID_1 + "\"}}";
          return sound;
        }
        if (stage == Stage_PeerVerificationAnswer && request.method == VelkarnPluginHttpMethod_Post)
        {
          sound.body = "{\"ID\": \"0a1b2c3d\", \"Status\": \"Success\"}";
          return sound;
        }
        return fuzzed;
      });

  {
    std::unique_ptr<ITransferClient> client = CreateClient(stage);
    if (stage >= Stage_StowTest)
    {
      client->TestConnection();
    }
    else
    {
      const bool batchOfTwo = (stage == Stage_StowAnswer || stage == Stage_PortalAnswer);
      client->AddDicom(UID_1, "DICM-first");
      if (batchOfTwo)
      {
        client->AddDicom(UID_2, "DICM-second");
      }

      const bool sent = client->Execute();
      if (sent && stage == Stage_StowAnswer)
      {
        FuzzSupport::Require(
            FuzzSupport::JsonHoldsString(fuzzed.body, UID_1) &&
                FuzzSupport::JsonHoldsString(fuzzed.body, UID_2),
            "a STOW-RS answer that does not name every instance was taken as success: " + fuzzed.body);
      }
      if (sent && stage == Stage_PeerVerificationAnswer)
      {
        FuzzSupport::Require(
            FuzzSupport::JsonHoldsString(fuzzed.body, UID_1),
            "a verification that does not name the instance was taken as success: " + fuzzed.body);
      }
    }
  }

  for (const FakeHost::RemoteHttpRequest& request : host.GetRemoteHttpRequests())
  {
    FuzzSupport::Require(
        request.url.compare(0, std::string(BASE_URL).size() + 1, std::string(BASE_URL) + "/") == 0,
        "a request left the destination: " + request.url);
  }
  FuzzSupport::CheckHostMemory(host, "transfer client");
  return 0;
}
