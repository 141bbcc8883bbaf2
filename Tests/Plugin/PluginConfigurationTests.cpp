/*
 * Tests the plugin configuration reached through PluginConfiguration::Lock. It covers how the
 * configuration is loaded from and saved to a global property of the fake host, and how Connect,
 * Disconnect and the synchronization UUID act on the peers declared through the host's REST API.
 * Each test starts from a fresh fake host from SetUpPlugin, and table-driven tests call it again
 * per case so no case sees the previous one's state. The helpers hold the lock only for one call,
 * so they can be mixed freely with calls that take the lock themselves. TearDown requires the host
 * to have no allocation outstanding, on the error paths as well.
 */
#include "Plugin/PluginConfiguration.h"

#include "Tests/Plugin/SynchronizationTesting.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace SynchronizationTesting;

namespace
{
// Global property the tests store documents under before Load, and read after Save;
// ReadStoredDocument looks here, so Save must write to the same number.
const int32_t PROPERTY = 5467;

// A managed-server record, declared in the host as the peer "velkarn-cloud".
ServerConfiguration MakePeerServer(const std::string& name = "velkarn-cloud")
{
  ServerConfiguration server;
  server.SetModalityName(name);
  server.SetUrl("https://cloud.example/instance");
  server.GetHttpHeaders()["Authorization"] = "Basic dXNlcjpwYXNz";
  server.GetPublicParameters()["URL"] = "https://cloud.example/instance/";
  return server;
}

// Used both to build stored documents and to compare with the ActiveServer member that Save wrote,
// so the two sides use the same serialization.
Json::Value SerializeServer(const ServerConfiguration& server)
{
  Json::Value value;
  server.Serialize(value);
  return value;
}

// Copy of the members the tests compare, taken under the lock so it can be checked after the lock
// is released.
struct State
{
  bool hasServer;
  bool automatedRouting;
  bool automatedDeletion;
  std::string uuid;
};

// Releases the lock on return, so it can sit between Load, Save and Connect in a test.
State ReadState()
{
  PluginConfiguration::Lock lock;
  const PluginConfiguration& configuration = lock.GetConfiguration();
  return State{configuration.HasActiveServer(), configuration.IsAutomatedRouting(),
               configuration.IsAutomatedDeletion(), configuration.GetSynchronizationUuid()};
}

// Exceptions from LoadFromGlobalProperty pass through to the test; the lock is released as they
// leave.
void Load()
{
  PluginConfiguration::Lock lock;
  lock.GetConfiguration().LoadFromGlobalProperty();
}

void Save()
{
  PluginConfiguration::Lock lock;
  lock.GetConfiguration().SaveToGlobalProperty();
}

class PluginConfigurationTest : public ::testing::Test
{
protected:
  FakeHost* host_ = nullptr;

  void SetUp() override { host_ = &SetUpPlugin(); }

  // Anything the fake host allocated for the plugin must have been freed by the end of every test.
  void TearDown() override { EXPECT_EQ(0u, host_->CountOutstandingAllocations()); }

  Json::Value ReadStoredDocument() const
  {
    // EXPECT rather than ASSERT because the function returns a value; a missing property is
    // recorded as a failure and the empty text is still parsed.
    std::string text;
    EXPECT_TRUE(host_->LookupGlobalProperty(text, PROPERTY));
    return ParseJson(text);
  }

  // Calls made to the host's REST API since the last clear, as "METHOD uri".
  std::vector<std::string> GetHostCalls() const
  {
    // Indexed directly by call.method, so its order must follow the host's HTTP method values,
    // with slot 0 unused.
    static const char* const METHODS[] = {"", "GET", "POST", "PUT", "DELETE"};
    std::vector<std::string> calls;
    for (const FakeHost::HostRestCall& call : host_->GetHostRestCalls())
    {
      calls.push_back(std::string(METHODS[call.method]) + " " + call.uri);
    }
    return calls;
  }
};
}  // namespace

// A fresh configuration has no server, routing on, deletion off and a UUID of 36 characters, the
// canonical text length of a UUID; asking for the active server without one is a
// BadSequenceOfCalls error.
TEST_F(PluginConfigurationTest, StartsWithoutServerRoutingOnDeletionOff)
{
  const State state = ReadState();
  EXPECT_FALSE(state.hasServer);
  EXPECT_TRUE(state.automatedRouting);
  EXPECT_FALSE(state.automatedDeletion);
  EXPECT_EQ(36u, state.uuid.size());

  PluginConfiguration::Lock lock;
  try
  {
    lock.GetConfiguration().GetActiveServer();
    FAIL();
  }
  catch (const Velkarn::VelkarnException& e)
  {
    EXPECT_EQ(Velkarn::ErrorCode_BadSequenceOfCalls, e.GetErrorCode());
  }
}

// Absent, empty, non-JSON and non-object documents all load the defaults, with routing on and
// deletion off. A member missing from an object also takes its default, even when the
// configuration held another value before. Each load renews the UUID, keeping the stored one only
// when the document gives it.
TEST_F(PluginConfigurationTest, LoadingReadsWhatItCanAndDefaultsTheRest)
{
  struct LoadCase
  {
    std::optional<std::string> stored;  // nullopt: no property
    bool routing;
    bool deletion;
    bool keepsStoredUuid;
  };

  const LoadCase cases[] = {
      {std::nullopt, true, false, false},
      {std::string(""), true, false, false},
      {std::string("not JSON"), true, false, false},
      {std::string("[\"SynchronizationUuid\"]"), true, false, false},
      {std::string("\"text\""), true, false, false},
      {std::string(R"({"AutomatedRouting": false})"), false, false, false},
      {std::string(R"({"AutomatedDeletion": true})"), true, true, false},
      {std::string(
           R"({"SynchronizationUuid": "stored-uuid", "AutomatedRouting": true, "AutomatedDeletion": true})"),
       true, true, true},
  };

  for (const LoadCase& c : cases)
  {
    // A fresh host per case, so a property stored by one case cannot reach the next.
    host_ = &SetUpPlugin();
    if (c.stored)
    {
      host_->SetGlobalProperty(PROPERTY, *c.stored);
    }

    {
      PluginConfiguration::Lock lock;
      // Inverted values: a member that Load left untouched would show up as a mismatch below.
      lock.GetConfiguration().SetAutomatedRouting(!c.routing);
      lock.GetConfiguration().SetAutomatedDeletion(!c.deletion);
    }
    const std::string before = ReadState().uuid;

    Load();

    const std::string label = c.stored ? *c.stored : "(absent)";
    const State state = ReadState();
    EXPECT_FALSE(state.hasServer) << label;
    EXPECT_EQ(c.routing, state.automatedRouting) << label;
    EXPECT_EQ(c.deletion, state.automatedDeletion) << label;
    // The UUID always changes on load: either to the stored one, or to a fresh one.
    EXPECT_NE(before, state.uuid) << label;
    EXPECT_EQ(c.keepsStoredUuid, state.uuid == "stored-uuid") << label;

    // Loading never writes the document back, and none of this is an error.
    EXPECT_EQ(0u, host_->CountServiceCalls(VelkarnPluginService_WriteGlobalProperty)) << label;
    EXPECT_TRUE(GetLogs(*host_, VelkarnPluginLogSeverity_Error).empty()) << label;
  }
}

// A failing read counts as no property at all: the stored routing false is ignored and the
// defaults apply.
TEST_F(PluginConfigurationTest, UnreadablePropertyLoadsTheDefaults)
{
  host_->SetGlobalProperty(PROPERTY, R"({"AutomatedRouting": false})");
  host_->FailService(VelkarnPluginService_ReadGlobalProperty, VelkarnPluginErrorCode_Database);

  Load();

  EXPECT_TRUE(ReadState().automatedRouting);
}

// A stored server is declared to the host as a peer while loading, and the UUID in the document is
// taken as is rather than renewed.
TEST_F(PluginConfigurationTest, StoredServerIsConnectedAndKeepsTheStoredUuid)
{
  Json::Value document;
  document["SynchronizationUuid"] = "stored-uuid";
  document["AutomatedRouting"] = false;
  document["AutomatedRecovery"] = true;
  document["ActiveServer"] = SerializeServer(MakePeerServer());
  host_->SetGlobalProperty(PROPERTY, ToJson(document));

  Load();

  // A restart must not make every instance eligible again: a plain replay
  // after it would re-send the whole archive.
  const State state = ReadState();
  EXPECT_TRUE(state.hasServer);
  EXPECT_FALSE(state.automatedRouting);
  EXPECT_EQ("stored-uuid", state.uuid);
  {
    PluginConfiguration::Lock lock;
    EXPECT_TRUE(lock.GetConfiguration().IsAutomatedRecovery());
  }

  // The peer gets the server URL without the slash, while the slashed public parameter stays in
  // the configuration.
  Json::Value peer;
  ASSERT_TRUE(host_->LookupPeer(peer, "velkarn-cloud"));
  EXPECT_EQ("https://cloud.example/instance", peer["Url"].asString());

  PluginConfiguration::Lock lock;
  EXPECT_EQ("https://cloud.example/instance/",
            lock.GetConfiguration().GetActiveServer().GetPublicParameters().at("URL"));
}

// A member of the wrong type throws BadFileFormat and stops the load at that member: no server is
// connected and no host call is made. The routingAfter column shows the reading order.
// SynchronizationUuid comes first, then AutomatedRouting, AutomatedDeletion and ActiveServer, so
// routing false survives only when the faulty member comes after it.
TEST_F(PluginConfigurationTest, MistypedMemberStopsLoadingWithBadFileFormat)
{
  struct MistypedCase
  {
    const char* document;
    const char* logged;
    bool routingAfter;  // members read before the faulty one keep their value
  };

  const MistypedCase cases[] = {
      {R"({"SynchronizationUuid": 5, "AutomatedRouting": false})",
       "Bad file format: String value expected in field: SynchronizationUuid", true},
      {R"({"AutomatedRouting": "false"})",
       "Bad file format: Boolean value expected in field: AutomatedRouting", true},
      {R"({"AutomatedRouting": false, "AutomatedDeletion": 1})",
       "Bad file format: Boolean value expected in field: AutomatedDeletion", false},
      {R"({"AutomatedRouting": false, "ActiveServer": {"Url": "https://cloud.example"}})",
       "Bad file format: String value expected in field: ModalityName", false},
      {R"({"ActiveServer": []})", nullptr, true},
  };

  for (const MistypedCase& c : cases)
  {
    host_ = &SetUpPlugin();
    host_->SetGlobalProperty(PROPERTY, c.document);

    try
    {
      Load();
      // Reached only if Load did not throw.
      ADD_FAILURE() << c.document;
    }
    catch (const Velkarn::VelkarnException& e)
    {
      EXPECT_EQ(Velkarn::ErrorCode_BadFileFormat, e.GetErrorCode()) << c.document;
    }

    // The array given as a server has no exact message checked, only the error code.
    if (c.logged != nullptr)
    {
      EXPECT_TRUE(host_->HasExactLog(VelkarnPluginLogSeverity_Error, c.logged)) << c.document;
    }

    const State state = ReadState();
    EXPECT_FALSE(state.hasServer) << c.document;
    EXPECT_EQ(c.routingAfter, state.automatedRouting) << c.document;
    EXPECT_TRUE(host_->GetHostRestCalls().empty()) << c.document;
  }
}

// Save writes styled JSON holding the UUID, both flags and the serialized server. After Disconnect
// the document has five members: the UUID, the three flags and the de-identification settings,
// which hold their defaults. It has no ActiveServer member and recovery is off.
TEST_F(PluginConfigurationTest, SavedDocumentHoldsTheStateAndReadsBack)
{
  {
    PluginConfiguration::Lock lock;
    lock.GetConfiguration().Connect(MakePeerServer());
    lock.GetConfiguration().SetAutomatedDeletion(true);
    lock.GetConfiguration().SaveToGlobalProperty();
  }

  std::string text;
  ASSERT_TRUE(host_->LookupGlobalProperty(text, PROPERTY));
  EXPECT_NE(std::string::npos, text.find('\n')) << "styled JSON";

  const Json::Value document = ReadStoredDocument();
  EXPECT_EQ(ReadState().uuid, document["SynchronizationUuid"].asString());
  EXPECT_EQ(Json::Value(true), document["AutomatedRouting"]);
  EXPECT_EQ(Json::Value(true), document["AutomatedDeletion"]);
  EXPECT_EQ(SerializeServer(MakePeerServer()), document["ActiveServer"]);

  {
    PluginConfiguration::Lock lock;
    lock.GetConfiguration().Disconnect();
    lock.GetConfiguration().SaveToGlobalProperty();
  }

  const Json::Value disconnected = ReadStoredDocument();
  EXPECT_FALSE(disconnected.isMember("ActiveServer"));
  EXPECT_EQ(Json::Value(false), disconnected["AutomatedRecovery"]);
  EXPECT_EQ(5u, disconnected.size());
  EXPECT_EQ(ParseJson(R"({"Enabled": false, "Options": [], "SendPossiblyBurnedIn": false})"),
            disconnected["Deidentification"]);

  // Without a server the stored UUID survives a reload.
  const std::string uuid = ReadState().uuid;
  Load();
  EXPECT_EQ(uuid, ReadState().uuid);
  EXPECT_TRUE(ReadState().automatedDeletion);
}

// TouchSynchronizationUuid renews the UUID in memory without saving, so the stored document keeps
// the old one until the next Save.
TEST_F(PluginConfigurationTest, TouchingTheUuidChangesItInMemoryOnly)
{
  Save();
  const std::string stored = ReadStoredDocument()["SynchronizationUuid"].asString();

  {
    PluginConfiguration::Lock lock;
    lock.GetConfiguration().TouchSynchronizationUuid();
  }

  EXPECT_NE(stored, ReadState().uuid);
  EXPECT_EQ(stored, ReadStoredDocument()["SynchronizationUuid"].asString());
}

// Switching servers deletes the old peer, then reads and writes the new one, in that order, and
// renews the UUID on each Connect.
TEST_F(PluginConfigurationTest, ConnectReplacesTheDeclarationOfThePreviousServer)
{
  const std::string initial = ReadState().uuid;
  Connect(MakePeerServer("first"));
  const std::string afterFirst = ReadState().uuid;
  EXPECT_NE(initial, afterFirst);

  host_->ClearHostRestCalls();
  Connect(MakePeerServer("second"));

  EXPECT_EQ((std::vector<std::string>{"DELETE /peers/first", "GET /peers/second", "PUT /peers/second"}),
            GetHostCalls());
  Json::Value peer;
  EXPECT_FALSE(host_->LookupPeer(peer, "first"));
  EXPECT_TRUE(host_->LookupPeer(peer, "second"));
  EXPECT_NE(afterFirst, ReadState().uuid);
}

// Disconnect renews the UUID even without a server, and then needs no host call.
TEST_F(PluginConfigurationTest, DisconnectWithoutServerOnlyRenewsTheUuid)
{
  const std::string before = ReadState().uuid;

  {
    PluginConfiguration::Lock lock;
    lock.GetConfiguration().Disconnect();
  }

  EXPECT_NE(before, ReadState().uuid);
  EXPECT_TRUE(host_->GetHostRestCalls().empty());
}

// Shows the order of steps in Connect. The old peer is removed before anything changes, so a
// failure there leaves server and UUID as they were. The new peer is declared after the server is
// switched but before the UUID is renewed, so a failure there leaves the new server active with
// the old UUID.
TEST_F(PluginConfigurationTest, HostErrorsLeaveAConsistentState)
{
  Connect(MakePeerServer("first"));
  const std::string uuid = ReadState().uuid;

  // Makes every host call of one HTTP method answer with a database error, while nullopt lets the
  // fake host answer the others as usual; a later call replaces the hook, which is why the second
  // Connect gets past DELETE.
  const auto failOn = [this](VelkarnPluginHttpMethod method)
  {
    host_->SetHostRestHook(
        [method](const FakeHost::HostRestCall& call) -> std::optional<FakeHost::HostRestAnswer>
        {
          if (call.method == method)
          {
            return FakeHost::HostRestAnswer{VelkarnPluginErrorCode_Database, ""};
          }
          return std::nullopt;
        });
  };

  const auto activeName = []
  {
    PluginConfiguration::Lock lock;
    return lock.GetConfiguration().GetActiveServer().GetModalityName();
  };

  // The previous server cannot be removed: nothing changes.
  failOn(VelkarnPluginHttpMethod_Delete);
  EXPECT_THROW(Connect(MakePeerServer("second")), Velkarn::VelkarnException);
  EXPECT_EQ("first", activeName());
  EXPECT_EQ(uuid, ReadState().uuid);

  {
    PluginConfiguration::Lock lock;
    // Disconnect also removes the peer first, and fails the same way without changing anything.
    EXPECT_THROW(lock.GetConfiguration().Disconnect(), Velkarn::VelkarnException);
  }
  EXPECT_EQ("first", activeName());
  EXPECT_EQ(uuid, ReadState().uuid);

  // The new server cannot be declared: it is active, with the old UUID.
  failOn(VelkarnPluginHttpMethod_Put);
  EXPECT_THROW(Connect(MakePeerServer("second")), Velkarn::VelkarnException);
  EXPECT_EQ("second", activeName());
  EXPECT_EQ(uuid, ReadState().uuid);
}
