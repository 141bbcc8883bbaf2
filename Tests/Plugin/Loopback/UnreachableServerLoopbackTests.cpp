#include "Plugin/DicomWebClient.h"
#include "Plugin/DryxNativeClient.h"
#include "Plugin/VelkarnPeerClient.h"

#include "Tests/Harness/TestCertificates.h"
#include "Tests/Plugin/Loopback/LoopbackFixture.h"

#include <chrono>
#include <functional>
#include <memory>

namespace
{
class UnreachableServerLoopbackTest : public PluginLoopbackTest
{
};

// Nothing listens on the port: every client's connection test and upload
// fail at once, nothing is raised, and both say that the connection was
// refused (libcurl's failure, as the stand-in host classifies it).
TEST_F(UnreachableServerLoopbackTest, ClientsReportFailureWithoutRaising)
{
  const std::string url = "http://127.0.0.1:" + std::to_string(TestHarness::FindFreePort());
  const std::vector<std::function<std::unique_ptr<ITransferClient>()>> clients = {
      [&]
      { return std::make_unique<DicomWebClient>(url + "/dicom-web", std::map<std::string, std::string>()); },
      [&] { return std::make_unique<DryxNativeClient>(url, std::map<std::string, std::string>()); },
      [&] { return std::make_unique<VelkarnPeerClient>(url, std::map<std::string, std::string>(), true); },
      [&] { return std::make_unique<VelkarnPeerClient>(url, std::map<std::string, std::string>(), false); },
  };

  for (const auto& create : clients)
  {
    const auto start = std::chrono::steady_clock::now();
    bool success = true;
    std::unique_ptr<ITransferClient> tested = create();
    EXPECT_NO_THROW(success = tested->TestConnection());
    EXPECT_FALSE(success);
    EXPECT_EQ("The connection was refused.", tested->GetConnectionTestFailure().details);

    std::unique_ptr<ITransferClient> client = create();
    EXPECT_NO_THROW(client->AddDicom("1.2.3", "data"));
    EXPECT_NO_THROW(success = client->Execute());
    EXPECT_FALSE(success);
    EXPECT_TRUE(client->GetReport().IsUnreachable());
    EXPECT_EQ("no answer from the destination: the connection was refused", client->GetReport().GetReason());

    // A refused connection is not waited for (the default timeout is 60 s)
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
}
}  // namespace
