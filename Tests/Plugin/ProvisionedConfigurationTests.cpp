// The section "ZenbarCloud" of the host configuration: read and checked like
// a connection request, with the secret from a file, and imposed on the
// plug-in's state without renewing the synchronization UUID when the
// destination did not change.

#include "Plugin/ConfigurationRestApi.h"
#include "Plugin/ProvisionedConfiguration.h"

#include "HostAccess/RestCallbacks.h"
#include "Tests/Plugin/SynchronizationTesting.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

using namespace SynchronizationTesting;
using VelkarnPlugins::Internals::Protect;

namespace
{
class ProvisionedConfigurationTest : public ::testing::Test
{
protected:
  // The name carries the process id, so test processes running side by side on one machine each
  // write their own secret file instead of overwriting another's.
  std::string passwordFile_ = "/tmp/zenbar-provisioning-" + std::to_string(::getpid()) + ".secret";
  FakeHost* host_ = nullptr;

  void SetUp() override { host_ = &SetUpPlugin(); }

  // The file is removed after every test, so each test first writes the secret it needs; when no
  // file was written, std::remove fails and its result is ignored.
  void TearDown() override { std::remove(passwordFile_.c_str()); }

  void WritePasswordFile(const std::string& content)
  {
    // Binary mode keeps the bytes as given, so a trailing "\n" or "\r\n" reaches the reader and
    // the tests can check that it is stripped; the temporary stream is flushed and closed at the
    // end of this statement, before any section is read.
    std::ofstream(passwordFile_, std::ios::binary) << content;
  }

  // The section's text with "$FILE" standing for the password file.
  static Json::Value Section(std::string text, const std::string& file)
  {
    // Only the first "$FILE" is replaced, and 5 is the marker's length; a text without the marker,
    // such as a case naming a literal path, is parsed unchanged.
    const size_t at = text.find("$FILE");
    if (at != std::string::npos)
    {
      text.replace(at, 5, file);
    }
    return ParseJson(text);
  }

  // The sentence of a refused section; empty when it is accepted.
  std::string ReadRefusal(const Json::Value& section)
  {
    // A fresh target for each call, so nothing accepted by an earlier case can show in the next
    // one.
    ProvisionedConfiguration target;
    // ReadProvisionedConfiguration checks the destination against the registry reached through
    // this lock, which is held only until the function returns or throws.
    DestinationsRegistry::Lock lock;
    try
    {
      ReadProvisionedConfiguration(target, section, lock.GetRegistry());
      // An accepted section gives the empty string, in which the caller's non-empty expected
      // sentence is never found, so that case fails.
      return "";
    }
    catch (const Velkarn::VelkarnException& e)
    {
      // Every refusal must carry the bad-file-format code; an exception of another type is not
      // caught here and fails the test.
      EXPECT_EQ(Velkarn::ErrorCode_BadFileFormat, e.GetErrorCode());
      return e.GetDetails();
    }
  }
};

// The destination's kind, URL and user, without braces or secret, so each case can splice it into
// a "Destination" object and add the secret in the form it tests.
const char* const CLOUD =
    R"("id": "velkarn-cloud", "Url": "https://velkarn.zenbar.cloud/site/", "username": "site")";
}  // namespace

TEST_F(ProvisionedConfigurationTest, TheSecretComesFromTheFileAndAbsentOptionsTakeTheirDefaults)
{
  WritePasswordFile("s3cret\n");
  // The section sets no option, so the values checked below are the reader's defaults.
  const Json::Value section =
      Section(std::string(R"({"Destination": {)") + CLOUD + R"(, "PasswordFile": "$FILE"}})", passwordFile_);

  ProvisionedConfiguration provisioned;
  {
    DestinationsRegistry::Lock lock;
    ASSERT_TRUE(ReadProvisionedConfiguration(provisioned, section, lock.GetRegistry()));
    // A null value stands for an absent section and is answered with false; the checks below run
    // after it, so it must leave provisioned as the first read filled it.
    EXPECT_FALSE(ReadProvisionedConfiguration(provisioned, Json::Value(), lock.GetRegistry()));
  }
  // "site:s3cret", without the file's line break.
  EXPECT_EQ("Basic c2l0ZTpzM2NyZXQ=", provisioned.server.GetHttpHeaders().at("Authorization"));
  // The trailing slash of the given Url is dropped.
  EXPECT_EQ("https://velkarn.zenbar.cloud/site", provisioned.server.GetUrl());
  // The description is the destination kind's own, not a field of the section.
  EXPECT_EQ("Managed Velkarn server by Zenbar", provisioned.server.GetPublicParameters().at("Description"));
  EXPECT_TRUE(provisioned.automatedRouting);
  EXPECT_FALSE(provisioned.automatedDeletion);
  EXPECT_FALSE(provisioned.automatedRecovery);

  // The portal's secret is its API key.
  WritePasswordFile("DryxKey 1234\r\n");
  // The "dryx" kind takes no username; its secret, stripped of "\r\n", becomes the whole
  // Authorization header rather than a user and password pair.
  const Json::Value portal = Section(
      R"({"Destination": {"id": "dryx", "Url": "https://h.dryx.zenbar.cloud/", "PasswordFile": "$FILE"},
          "AutomatedDeletion": true, "AutomatedRecovery": true})",
      passwordFile_);
  {
    DestinationsRegistry::Lock lock;
    // Reading into the same object again replaces the destination and both options the section
    // sets.
    ASSERT_TRUE(ReadProvisionedConfiguration(provisioned, portal, lock.GetRegistry()));
  }
  EXPECT_EQ("DryxKey 1234", provisioned.server.GetHttpHeaders().at("Authorization"));
  EXPECT_TRUE(provisioned.automatedDeletion);
  EXPECT_TRUE(provisioned.automatedRecovery);
}

TEST_F(ProvisionedConfigurationTest, TheFileHoldsTheSecretOfTheChosenDicomWebAuthentication)
{
  WritePasswordFile("client-s3cret\n");
  // The file's content goes to the field where the chosen authentication keeps its secret; with
  // "client-credentials" that is the client secret, not a password.
  const Json::Value section = Section(
      R"({"Destination": {"id": "dicomweb", "Url": "https://pacs.example.org/dicom-web",
                          "authentication": "client-credentials", "token-url": "https://login.example.org/token",
                          "client-id": "site", "PasswordFile": "$FILE"}})",
      passwordFile_);

  ProvisionedConfiguration provisioned;
  {
    DestinationsRegistry::Lock lock;
    ASSERT_TRUE(ReadProvisionedConfiguration(provisioned, section, lock.GetRegistry()));
  }
  EXPECT_EQ("client-s3cret", provisioned.server.GetAuthentication().at("ClientSecret"));
  EXPECT_EQ("Any DICOMweb server (STOW-RS)", provisioned.server.GetPublicParameters().at("Description"));
}

TEST_F(ProvisionedConfigurationTest, AnUnusableSectionIsRefusedNamingWhatIsWrongButNeverTheSecret)
{
  // An empty file, as the case expecting "names an empty file" needs.
  WritePasswordFile("");
  const std::string cloud = CLOUD;
  const struct
  {
    std::string section;
    const char* sentence;
  } cases[] = {
      {"[]", "it must be an object"},
      {R"({"AutomatedRoutng": true, "Destination": {)" + cloud + R"(, "password": "p"}})",
       "\"AutomatedRoutng\" is not one of its keys"},
      {R"({"AutomatedRouting": true})", "\"Destination\" is missing"},
      {R"({"Destination": "velkarn-cloud"})", "\"Destination\" must be an object"},
      {R"({"Destination": {"Url": "https://velkarn.zenbar.cloud/"}})", "must name its kind in \"id\""},
      {R"({"Destination": {"id": "ftp"}})", "there is no destination of kind \"ftp\""},
      {R"({"Destination": {)" + cloud + R"(, "usernme": "x", "password": "p"}})",
       "\"usernme\" is not a field of the destination \"velkarn-cloud\""},
      {R"({"Destination": {)" + cloud + R"(, "password": 12}})",
       "\"Destination\".\"password\" must be a string"},
      {R"({"Destination": {)" + cloud + R"(, "password": "p", "PasswordFile": "$FILE"}})",
       "give either \"password\" or \"PasswordFile\", not both"},
      {R"({"Destination": {)" + cloud + R"(, "PasswordFile": "/nonexistent/secret"}})",
       "\"PasswordFile\" names a file that cannot be read: /nonexistent/secret"},
      {R"({"Destination": {)" + cloud + R"(, "PasswordFile": "$FILE"}})",
       "\"PasswordFile\" names an empty file"},
      {R"({"Destination": {"id": "velkarn-cloud", "Url": "ftp://x/", "username": "u", "password": "hunter2"}})",
       "The URL to your managed Velkarn server is not well formed"},
      {R"({"Destination": {"id": "velkarn-cloud", "Url": "https://velkarn.zenbar.cloud/", "password": "hunter2"}})",
       "username"},
      {R"({"Destination": {)" + cloud + R"(, "password": "p"}, "AutomatedRecovery": "yes"})",
       "\"AutomatedRecovery\" must be true or false"},
  };
  for (const auto& c : cases)
  {
    // Each case is parsed afresh and read into a new target through ReadRefusal.
    const std::string refusal = ReadRefusal(Section(c.section, passwordFile_));
    // Only a part of the details must match, so the wording around each sentence may change.
    EXPECT_NE(std::string::npos, refusal.find(c.sentence)) << c.section << "\n" << refusal;
    // Every refusal names the section "ZenbarCloud", whichever key or value is wrong.
    EXPECT_NE(std::string::npos, refusal.find("\"ZenbarCloud\"")) << refusal;
    // "hunter2" is the password in the cases whose URL or username is wrong, and the check runs
    // for every case, so no refusal may quote a password.
    EXPECT_EQ(std::string::npos, refusal.find("hunter2")) << refusal;
  }
}

TEST_F(ProvisionedConfigurationTest, TheFileIsImposedAndTheApiRefusesToChangeIt)
{
  WritePasswordFile("s3cret");
  ProvisionedConfiguration provisioned;
  {
    DestinationsRegistry::Lock lock;
    ASSERT_TRUE(ReadProvisionedConfiguration(
        provisioned,
        Section(std::string(R"({"Destination": {)") + CLOUD + R"(, "PasswordFile": "$FILE"}})",
                passwordFile_),
        lock.GetRegistry()));
  }

  std::string uuid;
  {
    PluginConfiguration::Lock lock;
    // The first application of the file reports a change.
    EXPECT_TRUE(lock.GetConfiguration().ApplyProvisioned(provisioned.server, false, true, true));
    // Kept to compare against after the repeated application, the refused API calls and the change
    // of URL.
    uuid = lock.GetConfiguration().GetSynchronizationUuid();
    // The same file at the next start changes nothing: the UUID stays.
    EXPECT_FALSE(lock.GetConfiguration().ApplyProvisioned(provisioned.server, false, true, true));
    EXPECT_EQ(uuid, lock.GetConfiguration().GetSynchronizationUuid());
  }

  // CallHandler runs one callback directly, without going through the routes.
  FakeHost& host = *host_;
  const struct
  {
    VelkarnPluginRestCallback callback;
    std::string body;
  } changes[] = {
      {Protect<ServeConnect>,
       R"({"id": "velkarn-cloud", "Url": "https://velkarn.zenbar.cloud/other/", "username": "u", "password": "p"})"},
      {Protect<ServeDisconnect>, "{}"},
      {Protect<ServeSaveOptions>, R"({"AutomatedRouting": true})"},
  };
  for (const auto& change : changes)
  {
    // Each change, whether of the connection, its removal or the options, is answered with 409 and
    // a JSON message naming the section while the file holds the configuration.
    const FakeHost::RestAnswer answer = host.CallHandler(change.callback, VelkarnPluginHttpMethod_Post,
                                                         "/plugins/zenbar-cloud/api/x", {}, change.body);
    EXPECT_EQ(409, answer.GetHttpStatus()) << change.body;
    EXPECT_EQ("application/json", answer.mimeType);
    EXPECT_NE(std::string::npos, ParseJson(answer.body)["Message"].asString().find("\"ZenbarCloud\""))
        << answer.body;
  }

  // The settings read after the three refused calls still show the file's destination and UUID,
  // and automatedRouting stays false although ServeSaveOptions asked for true.
  const std::shared_ptr<const SynchronizationSettings> settings = PluginConfiguration::GetSettings();
  EXPECT_TRUE(settings->provisioned);
  EXPECT_FALSE(settings->automatedRouting);
  EXPECT_EQ("https://velkarn.zenbar.cloud/site", settings->activeServer->GetUrl());
  EXPECT_EQ(uuid, settings->synchronizationUuid);

  const FakeHost::RestAnswer status = host.CallHandler(Protect<ServeStatus>, VelkarnPluginHttpMethod_Get,
                                                       "/plugins/zenbar-cloud/api/status", {}, "");
  EXPECT_TRUE(ParseJson(status.body)["Provisioned"].asBool());

  // Another destination in the file is a new synchronization.
  ServerConfiguration other = provisioned.server;
  // A URL that differs only in its path is another destination.
  other.SetUrl("https://velkarn.zenbar.cloud/other");
  PluginConfiguration::Lock lock;
  EXPECT_TRUE(lock.GetConfiguration().ApplyProvisioned(other, false, true, true));
  // A changed destination reports a change and renews the UUID.
  EXPECT_NE(uuid, lock.GetConfiguration().GetSynchronizationUuid());
}
