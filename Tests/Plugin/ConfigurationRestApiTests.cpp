/*
 * Drives each configuration REST handler through a fake host and checks its answer, error code,
 * log lines, the stored configuration document, peers and remote requests it causes. The fixture
 * gets the host from SetUpPlugin and, on tear-down, checks that no buffer the plugin took from the
 * host is still allocated. Requests go through the same Protect-wrapped callbacks, and effects are
 * read back from three places: the status handler, the running configuration under its lock, and
 * the global property the plugin writes. Refused requests must leave all three unchanged, and a
 * failed save must roll back the running state too.
 */
#include "Plugin/ConfigurationRestApi.h"

#include "HostAccess/RestCallbacks.h"
#include "Plugin/PendingInstance.h"
#include "Tests/Plugin/SynchronizationTesting.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace SynchronizationTesting;
using VelkarnPlugins::Internals::Protect;

namespace
{
// Global property the tests read the plugin's stored configuration document from; a missing
// property fails ReadStoredDocument.
const int32_t PROPERTY = 5467;
// Keeps its trailing slash: the public URL and the status echo it as given, while the stored
// server and peer URL drop the slash.
const char* const CLOUD_URL = "https://velkarn.zenbar.cloud/hospital/";

// Builds a connect or test body for the managed-server kind with fixed credentials; a different
// url yields a request whose effect can be told apart from the default one.
std::string CloudRequest(const std::string& url = CLOUD_URL)
{
  Json::Value request;
  request["id"] = "velkarn-cloud";
  request["Url"] = url;
  request["username"] = "user";
  request["password"] = "pass";
  return ToJson(request);
}

// Pairs a callback with the one HTTP method it accepts, so the refusal test can try every other
// method.
struct Handler
{
  const char* name;
  VelkarnPluginRestCallback callback;
  VelkarnPluginHttpMethod method;
};

// All six handlers, each wrapped in Protect exactly as the tests call them, so a failure shows as
// the answer's error code.
const Handler HANDLERS[] = {
    {"destinations", Protect<ServeDestinations>, VelkarnPluginHttpMethod_Get},
    {"test-connection", Protect<ServeTestConnection>, VelkarnPluginHttpMethod_Post},
    {"connect", Protect<ServeConnect>, VelkarnPluginHttpMethod_Post},
    {"disconnect", Protect<ServeDisconnect>, VelkarnPluginHttpMethod_Post},
    {"options", Protect<ServeSaveOptions>, VelkarnPluginHttpMethod_Post},
    {"status", Protect<ServeStatus>, VelkarnPluginHttpMethod_Get},
};

// A destination kind with a parameter of a type the API does not know.
class BrokenConfigurator : public IDestinationConfigurator
{
public:
  std::string GetDescription() const override { return "Broken"; }
  bool IsPrimary() const override { return false; }
  void ListParameters(std::vector<DestinationParameter>& target) const override
  {
    // A type value outside what the API can describe, which makes listing the destinations fail as
    // a whole.
    target.emplace_back("field", "Field", static_cast<DestinationParameterType>(7), "");
  }
  bool Configure(ServerConfiguration&, std::string& error,
                 const std::map<std::string, std::string>&) const override
  {
    // Refuses any configuration, so this kind could never become an active server.
    error = "never";
    return false;
  }
};

// Each test starts from the plugin state SetUpPlugin gives and checks on tear-down that every host
// allocation was released.
class ConfigurationRestApiTest : public ::testing::Test
{
protected:
  FakeHost* host_ = nullptr;

  void SetUp() override { host_ = &SetUpPlugin(); }

  void TearDown() override { EXPECT_EQ(0u, host_->CountOutstandingAllocations()); }

  FakeHost::RestAnswer Call(VelkarnPluginRestCallback callback, VelkarnPluginHttpMethod method,
                            const std::string& body = "")
  {
    // The path and the empty argument list are the same for every handler.
    return host_->CallHandler(callback, method, "/plugins/zenbar-cloud/api/x", {}, body);
  }

  FakeHost::RestAnswer Post(VelkarnPluginRestCallback callback, const std::string& body)
  {
    return Call(callback, VelkarnPluginHttpMethod_Post, body);
  }

  // Besides the 200 and the JSON MIME type, a newline in the body shows the JSON was written
  // styled rather than on one line.
  Json::Value GetJson(VelkarnPluginRestCallback callback)
  {
    const FakeHost::RestAnswer answer = Call(callback, VelkarnPluginHttpMethod_Get);
    EXPECT_EQ(200, answer.GetHttpStatus());
    EXPECT_EQ("application/json", answer.mimeType);
    EXPECT_NE(std::string::npos, answer.body.find('\n')) << "styled JSON";
    return ParseJson(answer.body);
  }

  // Configuration-changing handlers answer exactly "ok" as plain text through a normal answer.
  static void ExpectOk(const FakeHost::RestAnswer& answer)
  {
    EXPECT_EQ(200, answer.GetHttpStatus());
    EXPECT_EQ(FakeHost::RestAnswer::Kind_Answer, answer.kind);
    EXPECT_EQ("ok", answer.body);
    EXPECT_EQ("text/plain", answer.mimeType);
  }

  bool HasActiveServer()
  {
    // The lock is held only while the running configuration is read.
    PluginConfiguration::Lock lock;
    return lock.GetConfiguration().HasActiveServer();
  }

  // Parses the document the plugin last wrote; an absent property is a test failure, not an empty
  // document.
  Json::Value ReadStoredDocument() const
  {
    std::string text;
    EXPECT_TRUE(host_->LookupGlobalProperty(text, PROPERTY));
    return ParseJson(text);
  }
};
}  // namespace

// Every handler refuses every other method with 405 and an allowed-methods value naming its own,
// in a single answer call.
TEST_F(ConfigurationRestApiTest, OtherMethodsAreRefusedNamingTheOneAccepted)
{
  const VelkarnPluginHttpMethod methods[] = {VelkarnPluginHttpMethod_Get, VelkarnPluginHttpMethod_Post,
                                             VelkarnPluginHttpMethod_Put, VelkarnPluginHttpMethod_Delete};

  for (const Handler& handler : HANDLERS)
  {
    for (VelkarnPluginHttpMethod method : methods)
    {
      if (method == handler.method)
      {
        continue;
      }

      // A valid managed-server body is sent, so the refusal can come only from the method.
      const FakeHost::RestAnswer answer = Call(handler.callback, method, CloudRequest());
      EXPECT_EQ(405, answer.GetHttpStatus()) << handler.name << " " << method;
      EXPECT_EQ(handler.method == VelkarnPluginHttpMethod_Get ? "GET" : "POST", answer.allowedMethods)
          << handler.name;
      EXPECT_EQ(1u, answer.answerCalls) << handler.name;
    }
  }

  // Nothing happened.
  EXPECT_FALSE(HasActiveServer());
  // Neither a save nor a remote request happened, although connect and test bodies were valid.
  EXPECT_EQ(0u, host_->CountServiceCalls(VelkarnPluginService_WriteGlobalProperty));
  EXPECT_EQ(0u, host_->CountRemoteHttpRequests());
}

TEST_F(ConfigurationRestApiTest, DestinationsListTheKindsAndTheirFields)
{
  const Json::Value destinations = GetJson(Protect<ServeDestinations>);

  ASSERT_EQ(Json::arrayValue, destinations.type());
  // Three kinds are listed, in this order; the list is checked by index.
  ASSERT_EQ(3u, destinations.size());

  EXPECT_EQ("dryx", destinations[0]["key"].asString());
  EXPECT_EQ("Dryx Web publication portal by Zenbar", destinations[0]["description"].asString());
  EXPECT_EQ(Json::Value(true), destinations[0]["primary"]);
  ASSERT_EQ(2u, destinations[0]["parameters"].size());
  EXPECT_EQ(ParseJson(R"({"key": "Url", "name": "URL", "type": "text",
                          "placeholder": "URL to your instance of Dryx, must start with \"https://\""})"),
            destinations[0]["parameters"][0]);
  EXPECT_EQ("api-key", destinations[0]["parameters"][1]["key"].asString());

  EXPECT_EQ("velkarn-cloud", destinations[1]["key"].asString());
  EXPECT_EQ("Managed Velkarn server by Zenbar", destinations[1]["description"].asString());
  const Json::Value& password = destinations[1]["parameters"][2];
  EXPECT_EQ(ParseJson(R"({"key": "password", "name": "Password", "type": "password", "placeholder": ""})"),
            password);

  // The DICOMweb kind: a choice of authentication, fields shown for one
  // method, and optional fields, each marked only where it applies.
  const Json::Value& dicomWeb = destinations[2];
  EXPECT_EQ("dicomweb", dicomWeb["key"].asString());
  EXPECT_EQ("Any DICOMweb server (STOW-RS)", dicomWeb["description"].asString());
  EXPECT_EQ(Json::Value(true), dicomWeb["primary"]);
  const Json::Value& parameters = dicomWeb["parameters"];
  ASSERT_GE(parameters.size(), 4u);
  EXPECT_EQ("Url", parameters[0]["key"].asString());
  // A plain field carries none of the optional members; they are left out rather than written
  // empty.
  EXPECT_FALSE(parameters[0].isMember("choices") || parameters[0].isMember("shownWhen") ||
               parameters[0].isMember("optional"));

  const Json::Value& choice = parameters[1];
  EXPECT_EQ("authentication", choice["key"].asString());
  EXPECT_EQ("choice", choice["type"].asString());
  std::vector<std::string> values;
  for (const Json::Value& entry : choice["choices"])
  {
    EXPECT_FALSE(entry["name"].asString().empty());
    values.push_back(entry["value"].asString());
  }
  EXPECT_EQ((std::vector<std::string>{"none", "basic", "bearer", "client-credentials", "service-account"}),
            values);

  // The username field appears only when the authentication choice is "basic".
  EXPECT_EQ(ParseJson(R"({"key": "username", "name": "Username", "type": "text", "placeholder": "",
                          "shownWhen": {"key": "authentication", "value": "basic"}})"),
            parameters[2]);
  // The last field of this kind is marked optional, unlike the URL checked above.
  const Json::Value& last = parameters[parameters.size() - 1];
  EXPECT_EQ("client-key", last["key"].asString());
  EXPECT_EQ("password", last["type"].asString());
  EXPECT_EQ(Json::Value(true), last["optional"]);
}

TEST_F(ConfigurationRestApiTest, UnknownParameterTypeIsOutOfRange)
{
  {
    // The registry lock is released at the end of this block, before the request that lists the
    // registry.
    DestinationsRegistry::Lock lock;
    lock.GetRegistry().AddDestination("broken",
                                      std::unique_ptr<IDestinationConfigurator>(new BrokenConfigurator));
  }

  const FakeHost::RestAnswer answer = Call(Protect<ServeDestinations>, VelkarnPluginHttpMethod_Get);
  // One unknown type fails the whole listing, not just that entry.
  EXPECT_EQ(VelkarnPluginErrorCode_ParameterOutOfRange, answer.code);
  EXPECT_EQ(400, answer.GetHttpStatus());
}

TEST_F(ConfigurationRestApiTest, MalformedDestinationRequestsAreRefused)
{
  // Nesting 100000 arrays deep with no closing brackets; it must be refused like any malformed
  // body.
  const std::string deep = "{\"id\": \"dryx\", \"Url\": " + std::string(100000, '[') + "}";
  const struct
  {
    const char* body;
    VelkarnPluginErrorCode code;
    // Null when the case does not check the log.
    const char* logged;  // error line, if any
  } cases[] = {
      {"", VelkarnPluginErrorCode_NetworkProtocol, nullptr},
      {"not JSON", VelkarnPluginErrorCode_NetworkProtocol, nullptr},
      {R"(["id", "dryx"])", VelkarnPluginErrorCode_NetworkProtocol, nullptr},
      {R"("dryx")", VelkarnPluginErrorCode_NetworkProtocol, nullptr},
      {R"({"id": 5})", VelkarnPluginErrorCode_NetworkProtocol, nullptr},
      {R"({"id": "dryx", "Url": null})", VelkarnPluginErrorCode_NetworkProtocol, nullptr},
      {deep.c_str(), VelkarnPluginErrorCode_NetworkProtocol, nullptr},
      {R"({"id": "dryx", "Url": "https://a.dryx.zenbar.cloud", "Port": 1e999})",
       VelkarnPluginErrorCode_NetworkProtocol, nullptr},
      {R"({"Url": "https://a.dryx.zenbar.cloud"})", VelkarnPluginErrorCode_NetworkProtocol,
       "Error in the network protocol: The \"id\" field is missing"},
      {R"({"id": "DRYX"})", VelkarnPluginErrorCode_ParameterOutOfRange,
       "Parameter out of range: Unknown destination: DRYX"},
  };

  // The test and connect handlers share the request parsing, so each case must be refused by both.
  for (VelkarnPluginRestCallback callback : {Protect<ServeTestConnection>, Protect<ServeConnect>})
  {
    for (const auto& c : cases)
    {
      host_->ClearLogs();
      const FakeHost::RestAnswer answer = Post(callback, c.body);
      EXPECT_EQ(c.code, answer.code) << c.body;
      // Refusals come back as the error code only; no answer is sent.
      EXPECT_EQ(0u, answer.answerCalls) << c.body;
      if (c.logged != nullptr)
      {
        EXPECT_TRUE(host_->HasExactLog(VelkarnPluginLogSeverity_Error, c.logged)) << c.body;
      }
    }
  }

  EXPECT_FALSE(HasActiveServer());
  EXPECT_EQ(0u, host_->CountRemoteHttpRequests());
}

// Bodies up to 1 MiB and text members up to 4 KiB pass; one byte more is the
// malformed-body error, and nothing is tested, changed or stored.
TEST_F(ConfigurationRestApiTest, OversizedBodiesAndParametersAreRefusedAndChangeNothing)
{
  // Only the body limit is a whole mebibyte; the per-member text limit is 16384 bytes, as the
  // refusal message states.
  const size_t bodyLimit = 1024 * 1024;
  const size_t textLimit = 16 * 1024;
  const char* const bodyRefused =
      "Error in the network protocol: The request body is larger than 1048576 bytes";
  const char* const textRefused =
      "Error in the network protocol: A member of the request is longer than 16384 bytes";

  // "fields" over a managed-server request; "fill" makes a member exactly
  // "size" bytes long, keeping the text it starts with.
  const auto cloud = [](const std::map<std::string, std::string>& fields)
  {
    // The "/other/" URL is what the final status check expects, set again by the last accepted
    // connect.
    Json::Value request = ParseJson(CloudRequest("https://velkarn.zenbar.cloud/other/"));
    for (const auto& field : fields)
    {
      request[field.first] = field.second;
    }
    return ToJson(request);
  };
  // Pads with 'a' to exactly size bytes, so fill("p", 16384) is "p" followed by 16383 'a's.
  const auto fill = [](const std::string& start, size_t size)
  { return start + std::string(size - start.size(), 'a'); };
  // Whitespace after "{" makes the whole body exactly "size" bytes long.
  const auto padded = [](const std::string& body, size_t size)
  { return "{" + std::string(size - body.size(), ' ') + body.substr(1); };

  const std::string site = "https://velkarn.zenbar.cloud/";

  const struct
  {
    const char* name;
    VelkarnPluginRestCallback callback;
    std::string body;
    const char* refusal;  // the error line, or null when accepted
  } cases[] = {
      {"password of 4 KiB", Protect<ServeConnect>, cloud({{"password", fill("p", textLimit)}}), nullptr},
      {"password above 4 KiB", Protect<ServeConnect>, cloud({{"password", fill("p", textLimit + 1)}}),
       textRefused},
      {"username above 4 KiB", Protect<ServeConnect>, cloud({{"username", fill("u", textLimit + 1)}}),
       textRefused},
      {"URL of 4 KiB", Protect<ServeConnect>, cloud({{"Url", fill(site, textLimit)}}), nullptr},
      {"URL above 4 KiB", Protect<ServeConnect>, cloud({{"Url", fill(site, textLimit + 1)}}), textRefused},
      {"unused member above 4 KiB", Protect<ServeConnect>, cloud({{"note", fill("n", textLimit + 1)}}),
       textRefused},
      {"member name above 4 KiB", Protect<ServeConnect>, cloud({{fill("x", textLimit + 1), "x"}}),
       textRefused},
      {"API key above 4 KiB", Protect<ServeConnect>,
       ToJson(ParseJson(R"({"id": "dryx", "Url": "https://a.dryx.zenbar.cloud", "api-key": ")" +
                        fill("DryxKey ", textLimit + 1) + "\"}")),
       textRefused},
      {"test of a password above 4 KiB", Protect<ServeTestConnection>,
       cloud({{"password", fill("p", textLimit + 1)}}), textRefused},
      {"test of a body above 1 MiB", Protect<ServeTestConnection>, padded(cloud({}), bodyLimit + 1),
       bodyRefused},
      {"connect body of 1 MiB", Protect<ServeConnect>, padded(cloud({}), bodyLimit), nullptr},
      {"connect body above 1 MiB", Protect<ServeConnect>,
       padded(CloudRequest("https://velkarn.zenbar.cloud/third/"), bodyLimit + 1), bodyRefused},
      {"options body of 1 MiB", Protect<ServeSaveOptions>,
       padded(R"({"AutomatedDeletion": true})", bodyLimit), nullptr},
      {"options body above 1 MiB", Protect<ServeSaveOptions>,
       padded(R"({"AutomatedRouting": false})", bodyLimit + 1), bodyRefused},
      {"options with a text above 4 KiB", Protect<ServeSaveOptions>,
       ToJson(ParseJson(R"({"AutomatedRouting": false, "note": ")" + fill("n", textLimit + 1) + "\"}")),
       textRefused},
  };

  // Gives any connection test that reached the remote a valid answer, so only the counters can
  // tell whether it went out.
  FakeHost::RemoteHttpAnswer system;
  system.body = R"({"Name": "Velkarn", "Version": "1.9.0"})";
  host_->SetRemoteHttpAnswer(system);

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Counts and status taken before each request; a refused request must leave all of them as
    // they were.
    const size_t writes = host_->CountServiceCalls(VelkarnPluginService_WriteGlobalProperty);
    const size_t remoteRequests = host_->CountRemoteHttpRequests();
    const Json::Value status = GetJson(Protect<ServeStatus>);
    host_->ClearLogs();

    const FakeHost::RestAnswer answer = Post(c.callback, c.body);
    if (c.refusal == nullptr)
    {
      EXPECT_EQ(VelkarnPluginErrorCode_Success, answer.code);
      EXPECT_EQ(200, answer.GetHttpStatus());
      // An accepted request saves the document exactly once.
      EXPECT_EQ(writes + 1, host_->CountServiceCalls(VelkarnPluginService_WriteGlobalProperty));
    }
    else
    {
      EXPECT_EQ(VelkarnPluginErrorCode_NetworkProtocol, answer.code);
      EXPECT_EQ(0u, answer.answerCalls);
      // A refusal logs exactly one error line, the expected one.
      EXPECT_EQ(std::vector<std::string>{c.refusal}, GetLogs(*host_, VelkarnPluginLogSeverity_Error));
      EXPECT_EQ(writes, host_->CountServiceCalls(VelkarnPluginService_WriteGlobalProperty));
      EXPECT_EQ(remoteRequests, host_->CountRemoteHttpRequests());
      EXPECT_EQ(status, GetJson(Protect<ServeStatus>));
    }
  }

  // The accepted requests did take effect.
  const Json::Value status = GetJson(Protect<ServeStatus>);
  // Deletion is on from the accepted 1 MiB options body; routing stays on because both bodies
  // turning it off were refused.
  EXPECT_EQ(Json::Value(true), status["AutomatedDeletion"]);
  EXPECT_EQ(Json::Value(true), status["AutomatedRouting"]);
  // The last accepted connect, the 1 MiB body, used "/other/"; the refused "/third/" one did not
  // replace it.
  EXPECT_EQ("https://velkarn.zenbar.cloud/other/", status["ActiveServer"]["URL"].asString());
}

TEST_F(ConfigurationRestApiTest, RefusedParametersAreAnAnswerForTheTestAndAnErrorForConnect)
{
  // The test handler answers 200 with the reason, while connect below logs the same reason as a
  // 400 error.
  const FakeHost::RestAnswer test = Post(Protect<ServeTestConnection>, R"({"id": "dryx"})");
  EXPECT_EQ(200, test.GetHttpStatus());
  EXPECT_EQ(ParseJson(R"({"success": false, "error": "No URL was provided"})"), ParseJson(test.body));

  const FakeHost::RestAnswer connect = Post(Protect<ServeConnect>, R"({"id": "dryx"})");
  EXPECT_EQ(400, connect.GetHttpStatus());
  EXPECT_TRUE(host_->HasExactLog(
      VelkarnPluginLogSeverity_Error,
      "Parameter out of range: Bad parameters for the remote server: No URL was provided"));

  // The refused connect neither set a server nor saved anything.
  EXPECT_FALSE(HasActiveServer());
  EXPECT_EQ(0u, host_->CountServiceCalls(VelkarnPluginService_WriteGlobalProperty));
}

TEST_F(ConfigurationRestApiTest, ConnectionTestReportsTheRemoteAnswerAndStoresNothing)
{
  FakeHost::RemoteHttpAnswer system;
  system.body = R"({"Name": "Velkarn", "Version": "1.9.0"})";
  host_->SetRemoteHttpAnswer(system);

  const FakeHost::RestAnswer success = Post(Protect<ServeTestConnection>, CloudRequest());
  EXPECT_EQ(ParseJson(R"({"success": true})"), ParseJson(success.body));
  ASSERT_EQ(1u, host_->CountRemoteHttpRequests());
  // The test asks the remote's "system" path, appended to the given URL.
  EXPECT_EQ("https://velkarn.zenbar.cloud/hospital/system", host_->GetRemoteHttpRequests()[0].url);

  // A failed test says why, from the status (the transport failures come
  // from the real host, in the end-to-end tests).
  const struct
  {
    uint16_t status;
    const char* body;
    const char* details;
  } failures[] = {
      {401, "", "The destination refused the credentials (HTTP 401)."},
      {403, "", "The destination refused the credentials (HTTP 403)."},
      {404, "", "The destination answered HTTP 404 (not found)."},
      {302, "", "The destination answered HTTP 302 (a redirection, which is not followed)."},
      {500, "", "The destination answered HTTP 500 (server error)."},
      {418, "", "The destination answered HTTP 418."},
      {200, R"({"Name": "not a Velkarn server"})",
       "The destination answered, but not as this kind of server does."},
      {200, "<html></html>", "The destination answered, but not as this kind of server does."},
  };
  for (const auto& c : failures)
  {
    SCOPED_TRACE(c.status);
    FakeHost::RemoteHttpAnswer refused;
    // A non-200 status comes with the host's transport error code, as the host reports it; a 200
    // is a success whose body must identify the server.
    refused.code = c.status == 200 ? VelkarnPluginErrorCode_Success : VelkarnPluginErrorCode_NetworkProtocol;
    refused.status = c.status;
    refused.body = c.body;
    host_->SetRemoteHttpAnswer(refused);
    const FakeHost::RestAnswer failure = Post(Protect<ServeTestConnection>, CloudRequest());
    EXPECT_EQ(200, failure.GetHttpStatus());
    Json::Value expected(Json::objectValue);
    expected["success"] = false;
    expected["details"] = c.details;
    EXPECT_EQ(expected, ParseJson(failure.body));
    // The test answers its reason; the synchronization's last error is not it.
    EXPECT_NE(Json::Value(c.details), GetJson(Protect<ServeStatus>)["LastError"]["Reason"]);
  }

  EXPECT_FALSE(HasActiveServer());
  EXPECT_EQ(0u, host_->CountServiceCalls(VelkarnPluginService_WriteGlobalProperty));
  Json::Value peer;
  // A connection test creates no peer.
  EXPECT_FALSE(host_->LookupPeer(peer, "velkarn-cloud"));
}

TEST_F(ConfigurationRestApiTest, ConnectAndDisconnectAreSaved)
{
  ExpectOk(Post(Protect<ServeConnect>, CloudRequest()));

  const Json::Value stored = ReadStoredDocument();
  // The stored server URL has no trailing slash; the public parameters keep the URL as requested.
  EXPECT_EQ("https://velkarn.zenbar.cloud/hospital", stored["ActiveServer"]["Url"].asString());
  EXPECT_EQ(ParseJson(R"({"URL": "https://velkarn.zenbar.cloud/hospital/",
                          "Description": "Managed Velkarn server by Zenbar"})"),
            stored["ActiveServer"]["PublicParameters"]);
  // The stored document carries the same synchronization UUID as the running state.
  EXPECT_EQ(GetSynchronizationUuid(), stored["SynchronizationUuid"].asString());

  Json::Value peer;
  EXPECT_TRUE(host_->LookupPeer(peer, "velkarn-cloud"));

  const Json::Value status = GetJson(Protect<ServeStatus>);
  // The status shows exactly the public parameters, none of the credentials.
  EXPECT_EQ(stored["ActiveServer"]["PublicParameters"], status["ActiveServer"]);

  // The disconnect ignores its body.
  ExpectOk(Post(Protect<ServeDisconnect>, "not JSON"));
  EXPECT_FALSE(HasActiveServer());
  EXPECT_FALSE(ReadStoredDocument().isMember("ActiveServer"));
  EXPECT_FALSE(host_->LookupPeer(peer, "velkarn-cloud"));
  EXPECT_FALSE(GetJson(Protect<ServeStatus>).isMember("ActiveServer"));
}

TEST_F(ConfigurationRestApiTest, OptionsSetWhatTheBodyHolds)
{
  // An empty object leaves the defaults: routing on, deletion and recovery off.
  ExpectOk(Post(Protect<ServeSaveOptions>, "{}"));
  EXPECT_EQ(Json::Value(true), ReadStoredDocument()["AutomatedRouting"]);
  EXPECT_EQ(Json::Value(false), ReadStoredDocument()["AutomatedDeletion"]);

  EXPECT_EQ(Json::Value(false), ReadStoredDocument()["AutomatedRecovery"]);

  // Only options named in the body change; routing keeps its earlier value.
  ExpectOk(Post(Protect<ServeSaveOptions>, R"({"AutomatedDeletion": true})"));
  EXPECT_EQ(Json::Value(true), ReadStoredDocument()["AutomatedRouting"]);
  EXPECT_EQ(Json::Value(true), ReadStoredDocument()["AutomatedDeletion"]);
  EXPECT_EQ(Json::Value(false), ReadStoredDocument()["AutomatedRecovery"]);

  // Turning recovery on starts following the change log from its end: what
  // the host already holds is never resumed.
  host_->AddInstance("old", "1.2.3", "x");
  const int64_t last = host_->AddChange("StableStudy", "Study", "study");
  std::string checkpoint;
  // No recovery checkpoint exists before recovery is enabled.
  EXPECT_FALSE(host_->LookupGlobalProperty(checkpoint, 5468));
  ExpectOk(Post(Protect<ServeSaveOptions>, R"({"AutomatedRecovery": true})"));
  EXPECT_EQ(Json::Value(true), ReadStoredDocument()["AutomatedRecovery"]);
  ASSERT_TRUE(host_->LookupGlobalProperty(checkpoint, 5468));
  // The checkpoint is the id of the last change at the time recovery is enabled, so older changes
  // are skipped.
  EXPECT_EQ(last, ParseJson(checkpoint)["LastChange"].asInt64());

  const Json::Value status = GetJson(Protect<ServeStatus>);
  EXPECT_EQ(Json::Value(true), status["AutomatedRouting"]);
  EXPECT_EQ(Json::Value(true), status["AutomatedDeletion"]);
  EXPECT_EQ(Json::Value(true), status["AutomatedRecovery"]);
}

TEST_F(ConfigurationRestApiTest, MistypedOptionIsABadFileFormatAndChangesNothing)
{
  ExpectOk(Post(Protect<ServeSaveOptions>, "{}"));
  const Json::Value saved = ReadStoredDocument();

  for (const char* mistyped : {"AutomatedDeletion", "AutomatedRecovery"})
  {
    Json::Value body;
    body["AutomatedRouting"] = false;
    // The string "true" is not a boolean, so the whole request is refused, including the valid
    // routing value.
    body[mistyped] = "true";
    const FakeHost::RestAnswer answer = Post(Protect<ServeSaveOptions>, ToJson(body));
    EXPECT_EQ(VelkarnPluginErrorCode_BadFileFormat, answer.code) << mistyped;
    EXPECT_EQ(400, answer.GetHttpStatus());
    EXPECT_TRUE(
        host_->HasExactLog(VelkarnPluginLogSeverity_Error,
                           std::string("Bad file format: Boolean value expected in field: ") + mistyped));

    // The valid option of the refused request was not applied either.
    EXPECT_EQ(saved, ReadStoredDocument());
    EXPECT_EQ(Json::Value(true), GetJson(Protect<ServeStatus>)["AutomatedRouting"]);
    EXPECT_EQ(Json::Value(false), GetJson(Protect<ServeStatus>)["AutomatedRecovery"]);
  }

  // A body that is not a JSON object is a protocol error, not a format error.
  for (const char* body : {"[]", "not JSON"})
  {
    EXPECT_EQ(VelkarnPluginErrorCode_NetworkProtocol, Post(Protect<ServeSaveOptions>, body).code) << body;
  }
}

TEST_F(ConfigurationRestApiTest, RefusedSaveIsAnErrorAndUndoesTheChange)
{
  ExpectOk(Post(Protect<ServeConnect>, CloudRequest()));
  const std::string uuid = GetSynchronizationUuid();
  // Every later save fails, so each change below must be undone in memory too.
  host_->FailService(VelkarnPluginService_WriteGlobalProperty, VelkarnPluginErrorCode_Database);

  const FakeHost::RestAnswer options =
      Post(Protect<ServeSaveOptions>, R"({"AutomatedDeletion": true, "AutomatedRecovery": true})");
  EXPECT_EQ(VelkarnPluginErrorCode_Database, options.code);
  // A database failure answers 500 and logs the save error.
  EXPECT_EQ(500, options.GetHttpStatus());
  EXPECT_TRUE(
      host_->HasExactLog(VelkarnPluginLogSeverity_Error,
                         "Error with the database engine: Cannot save the configuration of the Zenbar Cloud "
                         "plugin"));

  // The caller was told it failed: the running state says the same.
  Json::Value status = GetJson(Protect<ServeStatus>);
  // Neither option of the failed request stayed on in the running state.
  EXPECT_EQ(Json::Value(false), status["AutomatedDeletion"]);
  EXPECT_EQ(Json::Value(false), status["AutomatedRecovery"]);

  Json::Value peer;
  // A failed disconnect keeps the server, its peer and the synchronization UUID.
  EXPECT_EQ(VelkarnPluginErrorCode_Database, Post(Protect<ServeDisconnect>, "").code);
  EXPECT_TRUE(GetJson(Protect<ServeStatus>).isMember("ActiveServer"));
  EXPECT_TRUE(host_->LookupPeer(peer, "velkarn-cloud"));
  EXPECT_EQ(uuid, GetSynchronizationUuid());

  // A failed connect to another URL leaves the first server active, both in the status and in the
  // peer.
  EXPECT_EQ(VelkarnPluginErrorCode_Database,
            Post(Protect<ServeConnect>, CloudRequest("https://velkarn.zenbar.cloud/other/")).code);
  status = GetJson(Protect<ServeStatus>);
  EXPECT_EQ(CLOUD_URL, status["ActiveServer"]["URL"].asString()) << ToJson(status);
  ASSERT_TRUE(host_->LookupPeer(peer, "velkarn-cloud"));
  EXPECT_EQ("https://velkarn.zenbar.cloud/hospital", peer["Url"].asString()) << ToJson(peer);
  EXPECT_EQ(uuid, GetSynchronizationUuid());

  // Nothing of the refused changes reached the stored document either.
  host_->ClearServiceFailure(VelkarnPluginService_WriteGlobalProperty);
  std::string stored;
  ASSERT_TRUE(host_->LookupGlobalProperty(stored, PROPERTY));
  EXPECT_EQ(Json::Value(false), ParseJson(stored)["AutomatedDeletion"]);
  EXPECT_EQ(uuid, ParseJson(stored)["SynchronizationUuid"].asString());
}

TEST_F(ConfigurationRestApiTest, StatusReportsOptionsQueueAndCounters)
{
  // Two queued instances give the pending count checked below.
  pendingInstances_.Enqueue(new PendingInstance("a", false));
  pendingInstances_.Enqueue(new PendingInstance("b", true));

  const Json::Value status = GetJson(Protect<ServeStatus>);

  // Json::Value keeps object members sorted by key, so the expected names are in alphabetical
  // order.
  std::vector<std::string> members = status.getMemberNames();
  EXPECT_EQ((std::vector<std::string>{"AutomatedDeletion",
                                      "AutomatedRecovery",
                                      "AutomatedRouting",
                                      "BatchesEnded",
                                      "InFlight",
                                      "InstancesArrivedDisconnected",
                                      "InstancesDeidentificationRefused",
                                      "InstancesDeidentified",
                                      "InstancesDropped",
                                      "InstancesError",
                                      "InstancesMissing",
                                      "InstancesPending",
                                      "InstancesQueuedAgain",
                                      "InstancesReceived",
                                      "InstancesRefused",
                                      "InstancesRetrying",
                                      "InstancesSkipped",
                                      "InstancesSuccess",
                                      "LastError",
                                      "LastSuccess",
                                      "NextRetry",
                                      "Provisioned",
                                      "State",
                                      "StudiesChecked",
                                      "TransferedSizeMB",
                                      "Verification",
                                      "VerificationFailure"}),
            members);
  EXPECT_EQ(Json::Value(true), status["AutomatedRouting"]);
  EXPECT_EQ(Json::Value(false), status["AutomatedDeletion"]);
  EXPECT_EQ(Json::Value(false), status["AutomatedRecovery"]);
  EXPECT_EQ(0u, status["InstancesRetrying"].asUInt64());
  EXPECT_EQ(2u, status["InstancesPending"].asUInt64());
  EXPECT_TRUE(status["InstancesSuccess"].isUInt64());
  EXPECT_EQ(countSuccess_.load(), status["InstancesSuccess"].asUInt64());
  EXPECT_EQ(countErrors_.load(), status["InstancesError"].asUInt64());
  // The transferred size is a formatted string, not a number.
  EXPECT_EQ(Json::stringValue, status["TransferedSizeMB"].type());
  EXPECT_EQ(FormatTransferedSizeMB(transferedSize_.load()), status["TransferedSizeMB"].asString());
  EXPECT_EQ(countReceived_.load(), status["InstancesReceived"].asUInt64());
  EXPECT_EQ(countDropped_.load(), status["InstancesDropped"].asUInt64());
  EXPECT_EQ(countSkipped_.load(), status["InstancesSkipped"].asUInt64());
  EXPECT_EQ(batchesEnded_.load(), status["BatchesEnded"].asUInt64());
  EXPECT_EQ(countArrivedDisconnected_.load(), status["InstancesArrivedDisconnected"].asUInt64());
  EXPECT_EQ(countDeidentified_.load(), status["InstancesDeidentified"].asUInt64());
  EXPECT_EQ(countDeidentificationRefused_.load(), status["InstancesDeidentificationRefused"].asUInt64());

  // An instance that the watch worker has taken, and not yet sent or ended,
  // is still pending.
  delete pendingInstances_.Take(-1);
  EXPECT_EQ(2u, GetJson(Protect<ServeStatus>)["InstancesPending"].asUInt64());
  pendingInstances_.Release(1);
  EXPECT_EQ(1u, GetJson(Protect<ServeStatus>)["InstancesPending"].asUInt64());
}

// The precedence the cases prove: disconnected, then retrying (failing or retrying), then sending,
// then paused when routing is off, then idle.
TEST_F(ConfigurationRestApiTest, StateIsTheFirstThatApplies)
{
  SynchronizationActivity::Snapshot sending;
  sending.inFlight = 3;
  SynchronizationActivity::Snapshot retryOnTheWire;  // after an attempt that found no destination
  retryOnTheWire.inFlight = 3;
  retryOnTheWire.failing = true;
  SynchronizationActivity::Snapshot retrying;
  retrying.retrying = true;
  const SynchronizationActivity::Snapshot quiet;

  const struct
  {
    bool connected;
    bool routing;
    const SynchronizationActivity::Snapshot& activity;
    const char* state;
  } cases[] = {
      {false, true, sending, "disconnected"},
      {true, false, sending, "sending"},
      {true, true, sending, "sending"},
      {true, true, retryOnTheWire, "retrying"},
      {true, false, retryOnTheWire, "retrying"},
      {true, false, retrying, "retrying"},
      {true, false, quiet, "paused"},
      {true, true, quiet, "idle"},
  };
  for (const auto& c : cases)
  {
    EXPECT_STREQ(c.state, GetSynchronizationState(c.connected, c.routing, c.activity))
        << c.connected << c.routing << c.activity.inFlight << c.activity.retrying;
  }
}

TEST_F(ConfigurationRestApiTest, TransferedSizeIsShownInMebibytesWithOneDecimal)
{
  const struct
  {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0.0"},
      {1, "0.0"},
      {1572864, "1.5"},  // one and a half mebibytes
      {12897485, "12.3"},
      {1048576ull * 1024, "1024.0"},
      {1048576ull * 1048576 * 1024, "1073741824.0"},
  };

  for (const auto& c : cases)
  {
    EXPECT_EQ(c.text, FormatTransferedSizeMB(c.bytes)) << c.bytes;
  }
}

TEST_F(ConfigurationRestApiTest, CertificatesAreReportedOnlyWhenTheFileCanBeRead)
{
  // Without a configured CA file the status has no HasCertificates member at all.
  EXPECT_FALSE(GetJson(Protect<ServeStatus>).isMember("HasCertificates"));

  char path[] = "/tmp/zenbar-ca-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_NE(-1, fd);
  close(fd);
  std::ofstream(path) << "-----BEGIN CERTIFICATE-----\n";

  Json::Value configuration;
  configuration["HttpsCACertificates"] = path;
  host_->SetHostConfiguration(ToJson(configuration));
  // The member appears only while the configured file exists and can be read.
  EXPECT_EQ(Json::Value(true), GetJson(Protect<ServeStatus>)["HasCertificates"]);

  std::remove(path);
  host_->ClearLogs();
  EXPECT_FALSE(GetJson(Protect<ServeStatus>).isMember("HasCertificates"));
  // Once the file is gone the member disappears and an error naming the path is logged.
  EXPECT_TRUE(host_->HasLog(VelkarnPluginLogSeverity_Error, path));

  // A configuration that names no file by a string is an error of the host's configuration.
  host_->SetHostConfiguration(R"({"HttpsCACertificates": 5})");
  // A non-string file setting fails the whole status request as a bad file format.
  EXPECT_EQ(VelkarnPluginErrorCode_BadFileFormat,
            Call(Protect<ServeStatus>, VelkarnPluginHttpMethod_Get).code);
}
