/*
 * Unit tests of ServerConfiguration, the record of one remote server: its JSON serialization, the
 * strictness of reading it back, the checks its setters make, the DICOMweb root derived from the
 * server type, and which ITransferClient CreateClient builds. Each test runs against a freshly
 * installed fake host, and some tests inspect its log lines and outgoing HTTP requests. Failures
 * are observed through the error code of the thrown VelkarnException, captured by CodeOf, so one
 * test can check several throwing calls in turn.
 */
#include "Plugin/DicomWebClient.h"
#include "Plugin/DryxNativeClient.h"
#include "Plugin/ServerConfiguration.h"
#include "Plugin/VelkarnPeerClient.h"

#include "Tests/FakeHost/FakeHostInstall.h"
#include "Tests/Plugin/TransferClientTesting.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <gtest/gtest.h>

using namespace TransferClientTesting;

namespace
{
class ServerConfigurationTest : public ::testing::Test
{
protected:
  // Installs a fresh fake host before every test, so logs and recorded requests never carry over
  // from one test to the next. Host() is only valid after this has run.
  void SetUp() override { host_ = &InstallFakeHost(); }

  FakeHost& Host() { return *host_; }

  // Serializes into an empty value, so the result depends only on the record.
  // SerializeReplacesWhateverTheTargetHeld checks that a non-empty target gives the same result.
  static Json::Value Serialized(const ServerConfiguration& server)
  {
    Json::Value value;
    server.Serialize(value);
    return value;
  }

  // Runs the action and returns the code of the VelkarnException it throws, or ErrorCode_Success
  // if it returns normally. Any other exception type is not caught here and fails the test.
  static Velkarn::ErrorCode CodeOf(const std::function<void()>& action)
  {
    try
    {
      action();
    }
    catch (const Velkarn::VelkarnException& e)
    {
      return e.GetErrorCode();
    }
    return Velkarn::ErrorCode_Success;
  }

private:
  FakeHost* host_ = nullptr;
};

// The default-constructed record has modality name "server", a local URL, compression on, and no
// headers or public parameters. It is a Velkarn server reached through the native protocol.
TEST_F(ServerConfigurationTest, ADefaultRecordIsTheLocalPeer)
{
  const Json::Value expected = ParseJson(R"({
    "ModalityName": "server", "Url": "http://127.0.0.1:8042", "Compress": true,
    "HttpHeaders": {}, "PublicParameters": {}, "ServerType": "Velkarn", "ProtocolType": "Native"})");
  // Comparing whole JSON values also proves that no other member is written.
  EXPECT_EQ(expected, Serialized(ServerConfiguration()));
}

// Every one of the 3 × 2 × 2 = 12 combinations of server type, protocol and compression survives
// Serialize followed by Unserialize. This includes pairs such as Generic with Native, which
// CreateClient later refuses.
TEST_F(ServerConfigurationTest, SerializationRoundTripsEveryField)
{
  for (ServerType type : {ServerType_Generic, ServerType_Velkarn, ServerType_Dryx})
  {
    for (ProtocolType protocol : {ProtocolType_DicomWeb, ProtocolType_Native})
    {
      for (bool compress : {false, true})
      {
        ServerConfiguration server;
        // A quoted name, and a URL with a space and a non-ASCII character, must come back
        // unchanged through the JSON text.
        server.SetModalityName("peer \"one\"");
        server.SetUrl("https://x.example/a b/é");
        server.SetServerType(type);
        server.SetProtocolType(protocol);
        server.SetCompress(compress);
        server.GetHttpHeaders()["Authorization"] = "Basic dXNlcjpwYXNz";
        // Two header names that differ only in case stay two separate entries, and an empty header
        // value is kept.
        server.GetHttpHeaders()["authorization"] = "second";
        server.GetHttpHeaders()["X-Empty"] = "";
        server.GetPublicParameters()["URL"] = "https://x.example/a b/é/";
        server.GetPublicParameters()["Description"] = "Somewhere";

        const ServerConfiguration copy = ServerConfiguration::Unserialize(Serialized(server));
        EXPECT_EQ("peer \"one\"", copy.GetModalityName());
        EXPECT_EQ(server.GetUrl(), copy.GetUrl());
        EXPECT_EQ(type, copy.GetServerType());
        EXPECT_EQ(protocol, copy.GetProtocolType());
        EXPECT_EQ(compress, copy.IsCompress());
        EXPECT_EQ(server.GetHttpHeaders(), copy.GetHttpHeaders());
        EXPECT_EQ(server.GetPublicParameters(), copy.GetPublicParameters());
        // Re-serializing the copy must give identical JSON, so nothing is added or lost in either
        // direction.
        EXPECT_EQ(Serialized(server), Serialized(copy));
      }
    }
  }
}

// Serialize overwrites the target whole. Stale members, and values of another JSON type (array,
// string, null), leave nothing behind.
TEST_F(ServerConfigurationTest, SerializeReplacesWhateverTheTargetHeld)
{
  for (const char* previous :
       {R"({"Stale": 1, "Url": 5, "HttpHeaders": {"X": "y"}})", "[1, 2]", "\"text\"", "null"})
  {
    Json::Value target = ParseJson(previous);
    ServerConfiguration().Serialize(target);
    EXPECT_EQ(Serialized(ServerConfiguration()), target) << previous;
  }
}

// Each case breaks one member of a valid record, by removing it or by giving it a wrong JSON type.
// It expects ErrorCode_BadFileFormat and exactly one logged error that names the field.
TEST_F(ServerConfigurationTest, UnserializeRequiresEveryMemberWithItsType)
{
  const Json::Value valid = Serialized(ServerConfiguration());

  struct Case
  {
    std::string member;
    Json::Value replacement;  // null: the member is removed
    std::string detail;
  };

  const std::string string = "String value expected in field: ";
  const std::string boolean = "Boolean value expected in field: ";
  const std::string map = "Associative array of strings to strings expected in field: ";
  // A map whose items are not all strings gives this text rather than the map text, so the two
  // failures are told apart by their message.
  const std::string mapItem = "Associative array of string to strings expected in field: ";

  // Values are not coerced: "true" and 1 are refused for Compress, just as 3 and 1 are refused for
  // string fields.
  const std::vector<Case> cases = {
      {"ModalityName", Json::nullValue, string + "ModalityName"},
      {"ModalityName", 3, string + "ModalityName"},
      {"Url", Json::nullValue, string + "Url"},
      {"Url", Json::arrayValue, string + "Url"},
      {"Compress", Json::nullValue, boolean + "Compress"},
      {"Compress", "true", boolean + "Compress"},
      {"Compress", 1, boolean + "Compress"},
      {"HttpHeaders", Json::nullValue, map + "HttpHeaders"},
      {"HttpHeaders", Json::arrayValue, map + "HttpHeaders"},
      {"HttpHeaders", ParseJson(R"({"Authorization": 5})"), mapItem + "HttpHeaders"},
      {"PublicParameters", Json::nullValue, map + "PublicParameters"},
      {"PublicParameters", "URL", map + "PublicParameters"},
      {"PublicParameters", ParseJson(R"({"URL": {}})"), mapItem + "PublicParameters"},
      {"ServerType", Json::nullValue, string + "ServerType"},
      {"ServerType", 1, string + "ServerType"},
      {"ProtocolType", Json::nullValue, string + "ProtocolType"},
      {"ProtocolType", false, string + "ProtocolType"},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.member + " " + c.replacement.toStyledString());
    // Logs are cleared for each case, so LoggedLines holds only the error of that case.
    Host().ClearLogs();
    Json::Value source = valid;
    // A null replacement stands for removal, so the member is dropped rather than set to null.
    if (c.replacement.isNull())
    {
      source.removeMember(c.member);
    }
    else
    {
      source[c.member] = c.replacement;
    }

    EXPECT_EQ(Velkarn::ErrorCode_BadFileFormat, CodeOf([&] { ServerConfiguration::Unserialize(source); }));
    // The logged line is the fixed prefix followed by the detail, and nothing else is logged.
    EXPECT_EQ(std::vector<Line>{Error("Bad file format: " + c.detail)}, LoggedLines(Host()));
  }

  // A root that is not an object is refused with the same code; its log output is not checked.
  for (const char* notAnObject : {"[]", "null", "\"server\""})
  {
    EXPECT_EQ(Velkarn::ErrorCode_BadFileFormat,
              CodeOf([&] { ServerConfiguration::Unserialize(ParseJson(notAnObject)); }));
  }
}

// ServerType and ProtocolType must match the serialized names exactly. There is no case folding
// and no trimming of spaces or newlines, and unknown names are refused.
TEST_F(ServerConfigurationTest, UnserializeKnowsOnlyTheExactTypeNames)
{
  const Json::Value valid = Serialized(ServerConfiguration());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ServerType", "velkarn"},    {"ServerType", "VELKARN"},    {"ServerType", "Velkarn "},
      {"ServerType", ""},           {"ServerType", "dryx"},       {"ServerType", "Orthanc"},
      {"ProtocolType", "dicomweb"}, {"ProtocolType", "DICOMweb"}, {"ProtocolType", "native"},
      {"ProtocolType", "Native\n"},
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.first + "=" + c.second);
    Host().ClearLogs();
    Json::Value source = valid;
    source[c.first] = c.second;
    EXPECT_EQ(Velkarn::ErrorCode_BadFileFormat, CodeOf([&] { ServerConfiguration::Unserialize(source); }));
    // Unlike a missing or mistyped member, an unknown name raises BadFileFormat without logging a
    // line.
    EXPECT_TRUE(LoggedLines(Host()).empty());
  }
}

// Unserialize applies none of the setters' checks. An empty modality name, which SetModalityName
// refuses, is accepted, and the URL keeps its repeated slashes.
TEST_F(ServerConfigurationTest, UnserializeTakesStoredValuesAsTheyAre)
{
  Json::Value source = Serialized(ServerConfiguration());
  source["ModalityName"] = "";
  source["Url"] = "https://x.example///";
  const ServerConfiguration server = ServerConfiguration::Unserialize(source);
  EXPECT_EQ("", server.GetModalityName());
  EXPECT_EQ("https://x.example///", server.GetUrl());
}

// SetModalityName refuses an empty name with ParameterOutOfRange and leaves the previous name in
// place.
TEST_F(ServerConfigurationTest, AnEmptyModalityNameIsRefused)
{
  ServerConfiguration server;
  server.SetModalityName("mine");
  EXPECT_EQ(Velkarn::ErrorCode_ParameterOutOfRange, CodeOf([&] { server.SetModalityName(""); }));
  EXPECT_EQ("mine", server.GetModalityName());
}

// The setters accept 7 cast into either enumeration. The error only surfaces when the value is
// used, and its code depends on the use.
TEST_F(ServerConfigurationTest, TypesOutsideTheEnumerationsAreRefused)
{
  ServerConfiguration badServerType;
  badServerType.SetServerType(static_cast<ServerType>(7));
  // GetDicomWebRoot and CreateClient report NotImplemented, while Serialize reports
  // ParameterOutOfRange.
  EXPECT_EQ(Velkarn::ErrorCode_NotImplemented, CodeOf([&] { badServerType.GetDicomWebRoot(); }));
  EXPECT_EQ(Velkarn::ErrorCode_ParameterOutOfRange, CodeOf([&] { Serialized(badServerType); }));
  EXPECT_EQ(Velkarn::ErrorCode_NotImplemented, CodeOf([&] { badServerType.CreateClient(); }));

  ServerConfiguration badProtocol;
  badProtocol.SetProtocolType(static_cast<ProtocolType>(7));
  EXPECT_EQ(Velkarn::ErrorCode_ParameterOutOfRange, CodeOf([&] { Serialized(badProtocol); }));
  EXPECT_EQ(Velkarn::ErrorCode_NotImplemented, CodeOf([&] { badProtocol.CreateClient(); }));
}

// The DICOMweb root is the URL plus a suffix chosen by server type. Dryx appends /api/dicom-web,
// Velkarn appends /dicom-web, and Generic leaves the URL unchanged.
TEST_F(ServerConfigurationTest, DicomWebRootDependsOnTheServerType)
{
  ServerConfiguration server;
  server.SetUrl("https://site.dryx.zenbar.cloud");
  server.SetServerType(ServerType_Dryx);
  EXPECT_EQ("https://site.dryx.zenbar.cloud/api/dicom-web", server.GetDicomWebRoot());
  server.SetServerType(ServerType_Velkarn);
  EXPECT_EQ("https://site.dryx.zenbar.cloud/dicom-web", server.GetDicomWebRoot());
  server.SetServerType(ServerType_Generic);
  EXPECT_EQ("https://site.dryx.zenbar.cloud", server.GetDicomWebRoot());
}

// Which client each record gets, seen from the first request it makes: the
// connection test's URL, and whether an upload is compressed.
TEST_F(ServerConfigurationTest, CreateClientChoosesTheProtocolsClient)
{
  struct Case
  {
    ProtocolType protocol;
    ServerType type;
    bool compress;
    std::string testUrl;
    bool gzipUpload;
  };

  const std::string url = "https://remote.example/base";
  // DICOMweb clients test the connection with a studies query under the type's DICOMweb root and
  // never gzip, even when Compress is set. Native clients test the peer's own endpoint, and only
  // the Velkarn peer client compresses, and only when Compress is on.
  const std::vector<Case> cases = {
      {ProtocolType_DicomWeb, ServerType_Generic, true, url + "/studies?limit=1", false},
      {ProtocolType_DicomWeb, ServerType_Velkarn, true, url + "/dicom-web/studies?limit=1", false},
      {ProtocolType_DicomWeb, ServerType_Dryx, true, url + "/api/dicom-web/studies?limit=1", false},
      {ProtocolType_Native, ServerType_Velkarn, true, url + "/system", true},
      {ProtocolType_Native, ServerType_Velkarn, false, url + "/system", false},
      {ProtocolType_Native, ServerType_Dryx, true, url + "/api/v1/me", false},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.testUrl);
    ServerConfiguration server;
    server.SetUrl(url);
    server.SetProtocolType(c.protocol);
    server.SetServerType(c.type);
    server.SetCompress(c.compress);
    server.GetHttpHeaders()["Authorization"] = "Bearer abc";

    // The protocol decides first: every DICOMweb record gets a DicomWebClient, whatever its server
    // type, while a native record gets a client chosen by server type.
    std::unique_ptr<ITransferClient> client = server.CreateClient();
    ASSERT_TRUE(client);
    if (c.protocol == ProtocolType_DicomWeb)
    {
      EXPECT_NE(nullptr, dynamic_cast<DicomWebClient*>(client.get()));
    }
    else if (c.type == ServerType_Velkarn)
    {
      EXPECT_NE(nullptr, dynamic_cast<VelkarnPeerClient*>(client.get()));
    }
    else
    {
      EXPECT_NE(nullptr, dynamic_cast<DryxNativeClient*>(client.get()));
    }

    // Clearing here drops any request made while the client was built, so exactly two remain: the
    // connection test and the upload.
    Host().ClearRemoteHttpRequests();
    client->TestConnection();
    // Large enough for a compressing client to compress it
    client->AddDicom("1.2.3", std::string(VelkarnPeerClient::SMALLEST_COMPRESSED_INSTANCE, 'd'));
    // Execute sends the queued instance as the second request.
    client->Execute();

    const auto requests = Host().GetRemoteHttpRequests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(c.testUrl, requests[0].url);
    for (const auto& request : requests)
    {
      // Every request carries the configured Authorization header exactly once.
      EXPECT_EQ(std::vector<std::string>{"Bearer abc"}, HeaderValues(request, "Authorization"));
    }
    // Compression is seen only as a Content-Encoding header on the upload.
    EXPECT_EQ(c.gzipUpload, !HeaderValues(requests[1], "Content-Encoding").empty());
  }

  // The native protocol has no client for a generic server, so CreateClient throws NotImplemented.
  ServerConfiguration generic;
  generic.SetServerType(ServerType_Generic);
  generic.SetProtocolType(ProtocolType_Native);
  EXPECT_EQ(Velkarn::ErrorCode_NotImplemented, CodeOf([&] { generic.CreateClient(); }));
}
}  // namespace
