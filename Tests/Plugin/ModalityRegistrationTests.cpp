/*
 * Tests how a server record declares itself to the host as a modality and removes that declaration
 * again, all through the fake host's REST API. The peer record built by MakePeer goes to
 * /peers/<name>. The DICOMweb portal record built by MakePortal goes into the DICOMweb module's
 * server list, whose root is read from the host configuration once the module is found among the
 * loaded plug-ins. The fixture records each host REST call, flagging the calls that may reach
 * other plug-ins, and a hook lets a test replace the host's answer to a call. TearDown checks that
 * the host has no allocations left outstanding.
 */
#include "Plugin/ModalityRegistration.h"

#include "Plugin/ServerConfiguration.h"
#include "Tests/Plugin/SynchronizationTesting.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace SynchronizationTesting;

namespace
{
// Exact error lines that a failed declaration or removal must log.
const char* const CANNOT_ADD = "Zenbar Cloud plugin: Cannot add the modality for use in Velkarn Explorer";
const char* const CANNOT_REMOVE =
    "Zenbar Cloud plugin: Cannot unregister the modality out of Velkarn Explorer";

// No server or protocol type is set, so the defaults apply; with them the record is declared as a
// peer.
ServerConfiguration MakePeer()
{
  ServerConfiguration server;
  server.SetModalityName("velkarn-cloud");
  server.SetUrl("https://cloud.example/instance");
  server.GetHttpHeaders()["Authorization"] = "Basic dXNlcjpwYXNz";
  return server;
}

// A DicomWeb-protocol record of this type, declared in the DICOMweb module's server list instead
// of as a peer.
ServerConfiguration MakePortal()
{
  ServerConfiguration server;
  server.SetModalityName("dryx");
  server.SetUrl("https://hospital.dryx.example");
  server.SetServerType(ServerType_Dryx);
  server.SetProtocolType(ProtocolType_DicomWeb);
  server.GetHttpHeaders()["Authorization"] = "DryxKey 1234";
  return server;
}

class ModalityRegistrationTest : public ::testing::Test
{
protected:
  FakeHost* host_ = nullptr;

  void SetUp() override
  {
    host_ = &SetUpPlugin();
    // Both plug-ins are listed so the DICOMweb module is found by default; some tests change the
    // list.
    host_->SetPlugins({"zenbar-cloud", "dicom-web"});
  }

  // Every allocation the fake host handed to the plug-in must have been freed by the end of each
  // test.
  void TearDown() override { EXPECT_EQ(0u, host_->CountOutstandingAllocations()); }

  // "METHOD uri" of the host calls since the last clear; "+" marks the calls
  // that may reach other plug-ins.
  std::vector<std::string> GetHostCalls() const
  {
    // Indexed by call.method; the empty first entry means the table expects method values 1 to 4
    // for GET to DELETE.
    static const char* const METHODS[] = {"", "GET", "POST", "PUT", "DELETE"};
    std::vector<std::string> calls;
    for (const FakeHost::HostRestCall& call : host_->GetHostRestCalls())
    {
      calls.push_back(std::string(METHODS[call.method]) + (call.throughPlugins ? "+ " : " ") + call.uri);
    }
    return calls;
  }
};
}  // namespace

// Matching is exact and case-sensitive, and only on the string elements at the top level of an
// array: other elements are skipped, while nested arrays, objects and a bare string give false; an
// empty string matches an empty element.
TEST(DoesJsonArrayContainString, MatchesStringElementsExactly)
{
  const struct
  {
    const char* json;
    const char* text;
    bool expected;
  } cases[] = {
      {R"([1, "dicom-web"])", "dicom-web", true},
      {R"([1, "dicom-web"])", "DICOM-WEB", false},
      {R"(["dicom-web "])", "dicom-web", false},
      {R"([])", "dicom-web", false},
      {R"({"dicom-web": "dicom-web"})", "dicom-web", false},
      {R"("dicom-web")", "dicom-web", false},
      {R"([["dicom-web"]])", "dicom-web", false},
      {R"([null, "a", "b"])", "b", true},
      {R"([""])", "", true},
  };

  for (const auto& c : cases)
  {
    EXPECT_EQ(c.expected, DoesJsonArrayContainString(ParseJson(c.json), c.text)) << c.json << " " << c.text;
  }
}

TEST_F(ModalityRegistrationTest, PeerIsDeclaredWithItsUrlAndHeaders)
{
  MakePeer().RegisterModality();

  Json::Value peer;
  ASSERT_TRUE(host_->LookupPeer(peer, "velkarn-cloud"));
  EXPECT_EQ(ParseJson(R"({"Url": "https://cloud.example/instance",
                          "HttpHeaders": {"Authorization": "Basic dXNlcjpwYXNz"}})"),
            peer);
  // The peer is looked up first, which is how an existing one is noticed, and then written.
  EXPECT_EQ((std::vector<std::string>{"GET /peers/velkarn-cloud", "PUT /peers/velkarn-cloud"}),
            GetHostCalls());
  EXPECT_TRUE(host_->GetLogs().empty());
}

TEST_F(ModalityRegistrationTest, ExistingPeerIsOverwrittenWithAWarning)
{
  // An older declaration under the same name, to be replaced.
  host_->SetPeer("velkarn-cloud", ParseJson(R"({"Url": "http://old.example"})"));

  MakePeer().RegisterModality();

  EXPECT_TRUE(
      host_->HasExactLog(VelkarnPluginLogSeverity_Warning,
                         "Zenbar Cloud plugin: Velkarn peer modality \"velkarn-cloud\" was already defined, "
                         "overwriting it"));
  Json::Value peer;
  ASSERT_TRUE(host_->LookupPeer(peer, "velkarn-cloud"));
  EXPECT_EQ("https://cloud.example/instance", peer["Url"].asString());
}

TEST_F(ModalityRegistrationTest, RefusalAsNotFoundIsLoggedNotRaised)
{
  host_->SetHostRestHook(
      [](const FakeHost::HostRestCall& call) -> std::optional<FakeHost::HostRestAnswer>
      {
        // Both the write and the removal are answered as an unknown resource.
        if (call.method == VelkarnPluginHttpMethod_Put || call.method == VelkarnPluginHttpMethod_Delete)
        {
          return FakeHost::HostRestAnswer{VelkarnPluginErrorCode_UnknownResource, ""};
        }
        return std::nullopt;
      });

  // The same refusal is checked for both kinds of declaration.
  for (const ServerConfiguration& server : {MakePeer(), MakePortal()})
  {
    host_->ClearLogs();
    server.RegisterModality();
    EXPECT_TRUE(host_->HasExactLog(VelkarnPluginLogSeverity_Error, CANNOT_ADD));

    ServerConfiguration copy(server);
    copy.UnregisterModality();
    EXPECT_TRUE(host_->HasExactLog(VelkarnPluginLogSeverity_Error, CANNOT_REMOVE));
  }
}

TEST_F(ModalityRegistrationTest, OtherHostErrorsAreRaised)
{
  // Only the write fails, with a database error, which must be raised instead of logged.
  host_->SetHostRestHook(
      [](const FakeHost::HostRestCall& call) -> std::optional<FakeHost::HostRestAnswer>
      {
        if (call.method == VelkarnPluginHttpMethod_Put)
        {
          return FakeHost::HostRestAnswer{VelkarnPluginErrorCode_Database, ""};
        }
        return std::nullopt;
      });

  try
  {
    MakePeer().RegisterModality();
    // Reached only if nothing was raised.
    FAIL();
  }
  catch (const Velkarn::VelkarnException& e)
  {
    EXPECT_EQ(Velkarn::ErrorCode_Database, e.GetErrorCode());
  }
}

TEST_F(ModalityRegistrationTest, PortalIsDeclaredAsDicomWebServer)
{
  MakePortal().RegisterModality();

  Json::Value server;
  ASSERT_TRUE(host_->LookupDicomWebServer(server, "dryx"));
  // The portal's URL gets "/api/dicom-web" appended before it is stored.
  EXPECT_EQ("https://hospital.dryx.example/api/dicom-web", server["Url"].asString());
  EXPECT_EQ("DryxKey 1234", server["HttpHeaders"]["Authorization"].asString());
  // The plug-in list goes straight to the host, while the DICOMweb calls are flagged because the
  // module serves them: the server list, a lookup of this name, then the write.
  EXPECT_EQ((std::vector<std::string>{"GET /plugins", "GET+ /dicom-web/servers",
                                      "GET+ /dicom-web/servers/dryx", "PUT+ /dicom-web/servers/dryx"}),
            GetHostCalls());

  // Declared again: the existing declaration is reported, then replaced.
  MakePortal().RegisterModality();
  EXPECT_TRUE(host_->HasExactLog(
      VelkarnPluginLogSeverity_Warning,
      "Zenbar Cloud plugin: DICOMweb modality \"dryx\" was already defined, overwriting it"));

  // Cleared so the last recorded call is the removal.
  host_->ClearHostRestCalls();
  ServerConfiguration portal = MakePortal();
  portal.UnregisterModality();
  EXPECT_FALSE(host_->LookupDicomWebServer(server, "dryx"));
  EXPECT_EQ("DELETE+ /dicom-web/servers/dryx", GetHostCalls().back());
}

TEST_F(ModalityRegistrationTest, WithoutDicomWebModuleTheDeclarationFails)
{
  host_->SetPlugins({"zenbar-cloud"});

  MakePortal().RegisterModality();
  EXPECT_TRUE(host_->HasExactLog(VelkarnPluginLogSeverity_Error, CANNOT_ADD));
  // Only the plug-in list is read; once the module is missing, no DICOMweb call is made.
  EXPECT_EQ(std::vector<std::string>{"GET /plugins"}, GetHostCalls());

  ServerConfiguration portal = MakePortal();
  portal.UnregisterModality();
  EXPECT_TRUE(host_->HasExactLog(VelkarnPluginLogSeverity_Error, CANNOT_REMOVE));
}

TEST_F(ModalityRegistrationTest, DicomWebRootComesFromTheHostConfiguration)
{
  // The root is normalized: a leading slash is added and trailing slashes are dropped, while "/"
  // and "" both give "/". The server list path joins the root and "servers" without doubling the
  // slash, so "/" gives "/servers".
  const struct
  {
    const char* configuration;
    const char* moduleRoot;  // where the fake host serves the module
    const char* root;        // what the lookup gives
    const char* serversUri;
  } cases[] = {
      {R"({})", "/dicom-web/", "/dicom-web", "/dicom-web/servers"},
      {R"({"DicomWeb": {}})", "/dicom-web/", "/dicom-web", "/dicom-web/servers"},
      {R"({"DicomWeb": {"Root": "web/dicom/"}})", "/web/dicom/", "/web/dicom", "/web/dicom/servers"},
      {R"({"DicomWeb": {"Root": "/other///"}})", "/other/", "/other", "/other/servers"},
      {R"({"DicomWeb": {"Root": "/"}})", "/", "/", "/servers"},
      {R"({"DicomWeb": {"Root": ""}})", "/", "/", "/servers"},
  };

  for (const auto& c : cases)
  {
    host_->SetHostConfiguration(c.configuration);
    // The fake host serves the module at this root, so the lookup succeeds only if its path is
    // right.
    host_->SetDicomWebRoot(c.moduleRoot);
    host_->ClearHostRestCalls();

    std::string root;
    EXPECT_TRUE(LookupDicomWebRoot(root)) << c.configuration;
    EXPECT_EQ(c.root, root) << c.configuration;
    // The lookup probes the server list at the root it found.
    EXPECT_EQ(std::string("GET+ ") + c.serversUri, GetHostCalls().back()) << c.configuration;

    MakePortal().RegisterModality();
    Json::Value server;
    EXPECT_TRUE(host_->LookupDicomWebServer(server, "dryx")) << c.configuration;
    EXPECT_EQ(std::string("PUT+ ") + c.serversUri + "/dryx", GetHostCalls().back()) << c.configuration;
  }
}

TEST_F(ModalityRegistrationTest, DicomWebLookupFailsUnlessTheServerListIsAnArray)
{
  host_->SetHostRestHook(
      [](const FakeHost::HostRestCall& call) -> std::optional<FakeHost::HostRestAnswer>
      {
        if (call.uri == "/dicom-web/servers")
        {
          // An object instead of an array at the server list makes the lookup fail.
          return FakeHost::HostRestAnswer{VelkarnPluginErrorCode_Success, R"({"servers": []})"};
        }
        return std::nullopt;
      });

  std::string root;
  EXPECT_FALSE(LookupDicomWebRoot(root));

  host_->SetHostRestHook(nullptr);
  // Plug-in names match case-sensitively, so "DICOM-WEB" does not count as the module.
  host_->SetPlugins({"zenbar-cloud", "DICOM-WEB"});
  EXPECT_FALSE(LookupDicomWebRoot(root));
}

TEST_F(ModalityRegistrationTest, MalformedDicomWebConfigurationIsRaised)
{
  // A Root that is a number or an array is raised as a bad file format, not ignored.
  for (const char* configuration :
       {R"({"DicomWeb": {"Root": 5}})", R"({"DicomWeb": {"Root": ["/dicom-web"]}})"})
  {
    host_->SetHostConfiguration(configuration);
    try
    {
      MakePortal().RegisterModality();
      ADD_FAILURE() << configuration;
    }
    catch (const Velkarn::VelkarnException& e)
    {
      EXPECT_EQ(Velkarn::ErrorCode_BadFileFormat, e.GetErrorCode()) << configuration;
    }
  }

  // A "DicomWeb" that is not a section leaves the default root.
  host_->SetHostConfiguration(R"({"DicomWeb": "/elsewhere"})");
  std::string root;
  // No error comes from a DicomWeb value that is a string; the default root is used.
  EXPECT_TRUE(LookupDicomWebRoot(root));
  EXPECT_EQ("/dicom-web", root);
}

TEST_F(ModalityRegistrationTest, RecordsWithoutDeclarationTouchNothing)
{
  // Records of these types with the native protocol are declared nowhere, so neither call touches
  // the host.
  for (ServerType type : {ServerType_Dryx, ServerType_Generic})
  {
    ServerConfiguration server = MakePeer();
    server.SetServerType(type);
    server.SetProtocolType(ProtocolType_Native);

    server.RegisterModality();
    server.UnregisterModality();
  }

  EXPECT_TRUE(host_->GetHostRestCalls().empty());
  EXPECT_TRUE(host_->GetLogs().empty());
}

TEST_F(ModalityRegistrationTest, PeerIsRemovedOnUnregister)
{
  ServerConfiguration peer = MakePeer();
  peer.RegisterModality();
  peer.UnregisterModality();

  Json::Value declaration;
  EXPECT_FALSE(host_->LookupPeer(declaration, "velkarn-cloud"));
  EXPECT_TRUE(host_->GetLogs().empty());

  // Already gone: the removal is reported as failed.
  peer.UnregisterModality();
  // Removing a peer that is already gone is logged as an error, not raised.
  EXPECT_TRUE(host_->HasExactLog(VelkarnPluginLogSeverity_Error, CANNOT_REMOVE));
}
