/*
 * Tests the de-identification settings endpoint, the key endpoint, and how both interact with the
 * save-options endpoint, through Protect-wrapped handlers on a fake host. Each test checks the
 * status and JSON of the answer, the two global properties (the configuration document, and the
 * key stored apart as Base64), the published settings, and the audit lines logged at Notice
 * severity. A recurring rule is that the key appears in no answer, document or log, except in the
 * one answer that makes a new key; elsewhere only its fingerprint is shown. Refused or failed
 * requests must leave the settings, the stored key and the write count as they were.
 */
#include "Plugin/DeidentificationRestApi.h"

#include "HostAccess/RestCallbacks.h"
#include "Plugin/ConfigurationRestApi.h"
#include "Plugin/DeidentificationKey.h"
#include "Tests/Plugin/SynchronizationTesting.h"
#include "VelkarnFramework/Sources/Toolbox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace SynchronizationTesting;
using VelkarnPlugins::Internals::Protect;

namespace
{
// Property numbers read straight from the fake host: 5467 holds the configuration document and
// 5470 holds the key.
const int32_t DOCUMENT_PROPERTY = 5467;
const int32_t KEY_PROPERTY = 5470;
// Marks audit lines among the Notice logs; AuditLines keeps only the lines that start with it.
const char* const AUDIT = "Zenbar Cloud plugin: audit: ";

// "admin:s3cret-pass" in Base64, as a browser sends it.
const char* const ADMIN = "Basic YWRtaW46czNjcmV0LXBhc3M=";

const VelkarnPluginRestCallback SETTINGS = Protect<ServeDeidentification>;
const VelkarnPluginRestCallback KEY = Protect<ServeDeidentificationKey>;
const VelkarnPluginRestCallback OPTIONS = Protect<ServeSaveOptions>;

std::string Base64(const std::string& bytes)
{
  std::string text;
  Velkarn::Toolbox::EncodeBase64(text, bytes);
  return text;
}

// Lowercase hexadecimal, two digits per byte (a byte of 10 gives "0a"), used to check that no log
// shows the key in this form.
std::string Hex(const std::string& bytes)
{
  std::string text;
  for (const char c : bytes)
  {
    char digits[3];
    // The cast gives bytes from 0x80 to 0xff their two-digit form; the 3-byte buffer holds the two
    // digits and the terminator.
    std::snprintf(digits, sizeof(digits), "%02x", static_cast<unsigned char>(c));
    text += digits;
  }
  return text;
}

// A key that is easy to recognise: "k" 32 times.
const std::string IMPORTED_KEY(32, 'k');

class DeidentificationRestApiTest : public ::testing::Test
{
protected:
  FakeHost* host_ = nullptr;

  void SetUp() override { host_ = &SetUpPlugin(); }

  void TearDown() override { EXPECT_EQ(0u, host_->CountOutstandingAllocations()); }

  FakeHost::RestAnswer Call(VelkarnPluginRestCallback callback, VelkarnPluginHttpMethod method,
                            const std::string& body = "")
  {
    // No URI groups, and every call is authenticated as admin.
    return host_->CallHandler(callback, method, "/plugins/zenbar-cloud/api/x", {}, body, {},
                              {{"authorization", ADMIN}});
  }

  FakeHost::RestAnswer Post(VelkarnPluginRestCallback callback, const std::string& body)
  {
    return Call(callback, VelkarnPluginHttpMethod_Post, body);
  }

  // A POST that must succeed with a JSON answer.
  Json::Value PostJson(VelkarnPluginRestCallback callback, const std::string& body)
  {
    const FakeHost::RestAnswer answer = Post(callback, body);
    EXPECT_EQ(200, answer.GetHttpStatus()) << body << ": " << answer.body;
    EXPECT_EQ("application/json", answer.mimeType);
    return ParseJson(answer.body);
  }

  Json::Value Get()
  {
    const FakeHost::RestAnswer answer = Call(SETTINGS, VelkarnPluginHttpMethod_Get);
    EXPECT_EQ(200, answer.GetHttpStatus());
    EXPECT_EQ("application/json", answer.mimeType);
    return ParseJson(answer.body);
  }

  // A refusal: 400 with the sentence as "Message".
  void ExpectRefused(const FakeHost::RestAnswer& answer, const std::string& message, const std::string& label)
  {
    // The status is checked twice, as the HTTP status and as the HttpStatus member inside the JSON
    // body.
    EXPECT_EQ(400, answer.GetHttpStatus()) << label << ": " << answer.body;
    const Json::Value body = ParseJson(answer.body);
    EXPECT_EQ(400, body["HttpStatus"].asInt()) << label;
    EXPECT_EQ(message, body["Message"].asString()) << label;
  }

  std::string StoredKey() const
  {
    std::string text;
    // An absent property reads as "(none)", so tests can compare it with stored text or with that
    // marker.
    return host_->LookupGlobalProperty(text, KEY_PROPERTY) ? text : "(none)";
  }

  std::string StoredDocument() const
  {
    std::string text;
    return host_->LookupGlobalProperty(text, DOCUMENT_PROPERTY) ? text : "(none)";
  }

  std::vector<std::string> AuditLines() const
  {
    std::vector<std::string> lines;
    for (const std::string& line : GetLogs(*host_, VelkarnPluginLogSeverity_Notice))
    {
      // A position of 0 keeps only the lines that begin with the prefix, not those that merely
      // contain it.
      if (line.find(AUDIT) == 0)
      {
        lines.push_back(line);
      }
    }
    return lines;
  }

  // No log line holds the key, in Base64 or in hexadecimal.
  void ExpectKeyNotLogged(const std::string& key)
  {
    for (const FakeHost::LogLine& line : host_->GetLogs())
    {
      // Looks in every log line of every severity, for both encodings of the key.
      EXPECT_EQ(std::string::npos, line.message.find(Base64(key))) << line.message;
      EXPECT_EQ(std::string::npos, line.message.find(Hex(key))) << line.message;
    }
  }
};
}  // namespace

TEST_F(DeidentificationRestApiTest, StartsOffWithoutKeyAndListsTheOptions)
{
  // A fresh plugin reports off, no options, a null fingerprint and the six known options in a
  // fixed order, and this GET writes nothing.
  EXPECT_EQ(
      ParseJson(R"({"Enabled": false, "Options": [], "SendPossiblyBurnedIn": false, "KeyFingerprint": null,
                          "KnownOptions": ["RetainLongitudinalFullDates", "RetainLongitudinalModifiedDates",
                                           "RetainPatientCharacteristics", "RetainDeviceIdentity",
                                           "RetainInstitutionIdentity", "RetainUids"],
                          "Available": true})"),
      Get());
  EXPECT_EQ(0u, host_->CountServiceCalls(VelkarnPluginService_WriteGlobalProperty));
}

TEST_F(DeidentificationRestApiTest, TurningOnMakesOneKeyStoredApartAndShownByItsFingerprintOnly)
{
  const FakeHost::RestAnswer answer =
      Post(SETTINGS, R"({"Enabled": true, "Options": ["RetainUids", "RetainDeviceIdentity"]})");
  // Turning de-identification on with no key stored makes a key as part of the same request.
  ASSERT_EQ(200, answer.GetHttpStatus()) << answer.body;

  // The key: 32 bytes in its own property, nowhere else.
  std::string key;
  // The stored property decodes to exactly 32 bytes, and the answer's fingerprint is computed from
  // those bytes.
  ASSERT_TRUE(DecodeDeidentificationKey(key, StoredKey())) << StoredKey();
  const std::string fingerprint = ComputeKeyFingerprint(key);
  const Json::Value settings = ParseJson(answer.body);
  EXPECT_EQ(fingerprint, settings["KeyFingerprint"].asString());
  EXPECT_EQ(Json::Value(true), settings["Enabled"]);
  // Options come back as RetainDeviceIdentity, RetainUids, not in the order they were sent.
  EXPECT_EQ(ParseJson(R"(["RetainDeviceIdentity", "RetainUids"])"), settings["Options"]);
  EXPECT_EQ(settings, Get());
  for (const std::string& text : {answer.body, StoredDocument()})
  {
    EXPECT_EQ(std::string::npos, text.find(Base64(key))) << text;
    // The first 40 of the 44 Base64 characters of a 32-byte key are searched as well, so a partly
    // quoted key is caught too.
    EXPECT_EQ(std::string::npos, text.find(Base64(key).substr(0, 40))) << text;
  }
  // The document's Deidentification object holds only Enabled, Options and SendPossiblyBurnedIn,
  // and no key.
  EXPECT_EQ(ParseJson(R"({"Enabled": true, "Options": ["RetainDeviceIdentity", "RetainUids"],
                          "SendPossiblyBurnedIn": false})"),
            ParseJson(StoredDocument())["Deidentification"]);
  EXPECT_TRUE(PluginConfiguration::GetSettings()->deidentification.enabled);
  EXPECT_EQ(key, PluginConfiguration::GetSettings()->deidentificationKey);

  // Exactly one audit line: the fields that were sent, the key made with its fingerprint, the
  // user, and "destination none".
  EXPECT_EQ(
      (std::vector<std::string>{std::string(AUDIT) +
                                "deidentification Enabled=true Options=RetainDeviceIdentity,RetainUids, "
                                "key made with fingerprint " +
                                fingerprint + ", user \"admin\", destination none"}),
      AuditLines());

  // Off and on again: the same key, so the same pseudonyms.
  PostJson(SETTINGS, R"({"Enabled": false})");
  // Turning off and on again reuses the stored key, so the fingerprint and the stored Base64 do
  // not change and pseudonyms stay stable.
  EXPECT_EQ(
      fingerprint,
      PostJson(SETTINGS, R"({"Enabled": true, "SendPossiblyBurnedIn": true})")["KeyFingerprint"].asString());
  EXPECT_EQ(Base64(key), StoredKey());
  // This audit line names only the fields in the request and says nothing of a key, since none was
  // made.
  EXPECT_EQ(std::string(AUDIT) +
                "deidentification Enabled=true SendPossiblyBurnedIn=true, user \"admin\", "
                "destination none",
            AuditLines().back());
  ExpectKeyNotLogged(key);

  // A restart reads both back.
  {
    PluginConfiguration::Lock lock;
    // Reloading from the global properties, as at start-up, brings back both the key and
    // SendPossiblyBurnedIn.
    lock.GetConfiguration().LoadFromGlobalProperty();
  }
  EXPECT_EQ(key, PluginConfiguration::GetSettings()->deidentificationKey);
  EXPECT_EQ(fingerprint, Get()["KeyFingerprint"].asString());
  EXPECT_EQ(Json::Value(true), Get()["SendPossiblyBurnedIn"]);
}

TEST_F(DeidentificationRestApiTest, KeysAreImportedOrMadeAndOnlyANewOneIsAnsweredOnce)
{
  // Imported before de-identification is on: turning it on keeps it.
  const Json::Value imported = PostJson(KEY, "{\"Key\": \"" + Base64(IMPORTED_KEY) + "\"}");
  // An import answers only with the fingerprint, never with the key it was given.
  EXPECT_EQ(ParseJson("{\"KeyFingerprint\": \"" + ComputeKeyFingerprint(IMPORTED_KEY) + "\"}"), imported);
  EXPECT_EQ(Base64(IMPORTED_KEY), StoredKey());
  EXPECT_EQ(ComputeKeyFingerprint(IMPORTED_KEY),
            PostJson(SETTINGS, R"({"Enabled": true})")["KeyFingerprint"].asString());
  EXPECT_EQ(Base64(IMPORTED_KEY), StoredKey());

  const Json::Value made = PostJson(KEY, R"({"New": true})");
  // The answer to New: true has exactly two members, Key and KeyFingerprint; it is the only answer
  // that gives out the key's Base64.
  EXPECT_EQ(2u, made.size());
  std::string key;
  ASSERT_TRUE(DecodeDeidentificationKey(key, made["Key"].asString()));
  EXPECT_NE(IMPORTED_KEY, key);
  EXPECT_EQ(ComputeKeyFingerprint(key), made["KeyFingerprint"].asString());
  EXPECT_EQ(made["Key"].asString(), StoredKey());
  EXPECT_EQ(key, PluginConfiguration::GetSettings()->deidentificationKey);

  // Afterwards, only the fingerprint.
  const Json::Value settings = Get();
  EXPECT_EQ(ComputeKeyFingerprint(key), settings["KeyFingerprint"].asString());
  // Afterwards GET shows only the new fingerprint, never a Key member.
  EXPECT_FALSE(settings.isMember("Key"));

  // Three audit lines in request order; the import and the made key are identified by fingerprint
  // only.
  EXPECT_EQ((std::vector<std::string>{
                std::string(AUDIT) + "deidentification key imported with fingerprint " +
                    ComputeKeyFingerprint(IMPORTED_KEY) + ", user \"admin\", destination none",
                std::string(AUDIT) + "deidentification Enabled=true, user \"admin\", destination none",
                std::string(AUDIT) + "deidentification key made with fingerprint " +
                    ComputeKeyFingerprint(key) + ", user \"admin\", destination none"}),
            AuditLines());
  ExpectKeyNotLogged(IMPORTED_KEY);
  ExpectKeyNotLogged(key);
}

TEST_F(DeidentificationRestApiTest, BadRequestsAreRefusedWithTheirReasonAndChangeNothing)
{
  PostJson(KEY, "{\"Key\": \"" + Base64(IMPORTED_KEY) + "\"}");
  PostJson(SETTINGS, R"({"Enabled": true, "Options": ["RetainUids"]})");

  // Thirty-one bytes: valid Base64 of the wrong length, whose text must never appear in a log.
  const std::string wrongKey = Base64(std::string(31, 'w'));
  const std::string usage = "Give either \"Key\" (the Base64 text of 32 bytes) or \"New\": true";
  const std::string badKey = "\"Key\" must be the Base64 text of exactly 32 bytes";
  // Each body must get 400 with exactly this Message. The cases cover bodies that are not objects,
  // unknown or mistyped members, both date options at once, and keys that are short, long,
  // hexadecimal, numeric or start with a space. An unknown member is named in the Message, but its
  // value is not quoted.
  const struct
  {
    VelkarnPluginRestCallback callback;
    std::string body;
    std::string message;
  } cases[] = {
      {SETTINGS, "not JSON", "The request body must be a JSON object"},
      {SETTINGS, "[]", "The request body must be a JSON object"},
      {SETTINGS, "", "The request body must be a JSON object"},
      {SETTINGS, R"({"Enable": false})", "\"Enable\" is not a de-identification setting"},
      {SETTINGS, R"({"Enabled": "false"})", "\"Enabled\" must be true or false"},
      {SETTINGS, R"({"Enabled": false, "Options": ["CleanDescriptors"]})",
       "Unknown de-identification option \"CleanDescriptors\" (known: RetainLongitudinalFullDates, "
       "RetainLongitudinalModifiedDates, RetainPatientCharacteristics, RetainDeviceIdentity, "
       "RetainInstitutionIdentity, RetainUids)"},
      {SETTINGS, R"({"Options": ["RetainLongitudinalFullDates", "RetainLongitudinalModifiedDates"]})",
       "Choose one of \"RetainLongitudinalFullDates\" and \"RetainLongitudinalModifiedDates\": dates are "
       "either "
       "kept or shifted"},
      {SETTINGS, R"({"Enabled": false, "AcknowledgeNoIdentifiableCopy": 1})",
       "\"AcknowledgeNoIdentifiableCopy\" must be true or false"},
      {SETTINGS, R"({"Enabled": false, "Key": "x"})", "\"Key\" is not a de-identification setting"},
      {KEY, "not JSON", "The request body must be a JSON object"},
      {KEY, "{}", usage},
      {KEY, R"({"New": false})", usage},
      {KEY, R"({"New": "true"})", usage},
      {KEY, "{\"New\": true, \"Key\": \"" + Base64(IMPORTED_KEY) + "\"}", usage},
      {KEY, "{\"Secret\": \"" + Base64(IMPORTED_KEY) + "\"}", "\"Secret\" is not understood here. " + usage},
      {KEY, "{\"Key\": \"" + wrongKey + "\"}", badKey},
      {KEY, "{\"Key\": \"" + Base64(std::string(33, 'w')) + "\"}", badKey},
      {KEY, "{\"Key\": \"" + Hex(std::string(32, 'w')) + "\"}", badKey},
      {KEY, R"({"Key": 42})", badKey},
      {KEY, "{\"Key\": \" " + Base64(std::string(32, 'w')) + "\"}", badKey},
  };

  const Json::Value settings = Get();
  const std::string document = StoredDocument();
  const size_t writes = host_->CountServiceCalls(VelkarnPluginService_WriteGlobalProperty);
  for (const auto& c : cases)
  {
    // Logs are cleared before each case, so the audit and key checks look only at that one
    // request.
    host_->ClearLogs();
    ExpectRefused(Post(c.callback, c.body), c.message, c.body);
    EXPECT_TRUE(AuditLines().empty()) << c.body;
    // What was sent as a key is never quoted back nor logged.
    for (const FakeHost::LogLine& line : host_->GetLogs())
    {
      EXPECT_EQ(std::string::npos, line.message.find(wrongKey)) << line.message;
    }
  }

  // After every refusal, the settings, document, stored key and write count match what they were
  // before the loop.
  EXPECT_EQ(settings, Get());
  EXPECT_EQ(document, StoredDocument());
  EXPECT_EQ(Base64(IMPORTED_KEY), StoredKey());
  EXPECT_EQ(writes, host_->CountServiceCalls(VelkarnPluginService_WriteGlobalProperty));
}

TEST_F(DeidentificationRestApiTest, OtherMethodsAreRefusedNamingTheAcceptedOnes)
{
  for (VelkarnPluginHttpMethod method : {VelkarnPluginHttpMethod_Put, VelkarnPluginHttpMethod_Delete})
  {
    const FakeHost::RestAnswer answer = Call(SETTINGS, method, R"({"Enabled": true})");
    EXPECT_EQ(405, answer.GetHttpStatus());
    // Each 405 answer names the accepted methods: GET and POST for settings, only POST for the
    // key.
    EXPECT_EQ("GET,POST", answer.allowedMethods);
  }
  for (VelkarnPluginHttpMethod method :
       {VelkarnPluginHttpMethod_Get, VelkarnPluginHttpMethod_Put, VelkarnPluginHttpMethod_Delete})
  {
    const FakeHost::RestAnswer answer = Call(KEY, method, R"({"New": true})");
    EXPECT_EQ(405, answer.GetHttpStatus());
    EXPECT_EQ("POST", answer.allowedMethods);
  }
  // None of the refused methods wrote a global property.
  EXPECT_EQ(0u, host_->CountServiceCalls(VelkarnPluginService_WriteGlobalProperty));
}

// Removal and de-identification together leave no identifiable copy: the
// request that brings them together says it knows, on either route.
TEST_F(DeidentificationRestApiTest, RemovalWithDeidentificationNeedsTheAcknowledgementOnEitherRoute)
{
  // De-identification first, then the removal.
  PostJson(SETTINGS, R"({"Enabled": true})");
  const std::string document = StoredDocument();
  // With de-identification already on, turning removal on without the acknowledgement is refused
  // with the shared sentence, and the document stays as it was.
  ExpectRefused(Post(OPTIONS, R"({"AutomatedDeletion": true, "AutomatedRouting": false})"),
                NO_IDENTIFIABLE_COPY_REFUSAL, "options");
  EXPECT_EQ(document, StoredDocument());
  EXPECT_FALSE(PluginConfiguration::GetSettings()->automatedDeletion);
  EXPECT_TRUE(PluginConfiguration::GetSettings()->automatedRouting) << "nothing of the request was applied";
  // An explicit false acknowledgement is refused just like a missing one.
  ExpectRefused(Post(OPTIONS, R"({"AutomatedDeletion": true, "AcknowledgeNoIdentifiableCopy": false})"),
                NO_IDENTIFIABLE_COPY_REFUSAL, "options, not acknowledged");

  // The options route answers plain "ok", and its audit line records the acknowledgement.
  EXPECT_EQ("ok",
            Post(OPTIONS, R"({"AutomatedDeletion": true, "AcknowledgeNoIdentifiableCopy": true})").body);
  EXPECT_TRUE(PluginConfiguration::GetSettings()->automatedDeletion);
  EXPECT_EQ(std::string(AUDIT) +
                "options AutomatedDeletion=true AcknowledgeNoIdentifiableCopy=true, user \"admin\", "
                "destination none",
            AuditLines().back());

  // Both on already: saving the options as they are (the dashboard sends
  // them all) and the settings again need nothing more.
  EXPECT_EQ("ok", Post(OPTIONS, R"({"AutomatedDeletion": true, "AutomatedRouting": false})").body);
  PostJson(SETTINGS, R"({"Enabled": true, "Options": ["RetainUids"]})");

  // The removal first, then de-identification: refused before any key is made.
  host_ = &SetUpPlugin();
  // On a fresh plugin the order is reversed: removal is turned on first, which needs no
  // acknowledgement while de-identification is off.
  EXPECT_EQ("ok", Post(OPTIONS, R"({"AutomatedDeletion": true})").body);
  const size_t writes = host_->CountServiceCalls(VelkarnPluginService_WriteGlobalProperty);
  // The refusal comes before any write, so no key is made or stored.
  ExpectRefused(Post(SETTINGS, R"({"Enabled": true})"), NO_IDENTIFIABLE_COPY_REFUSAL, "deidentification");
  EXPECT_EQ(writes, host_->CountServiceCalls(VelkarnPluginService_WriteGlobalProperty));
  EXPECT_EQ("(none)", StoredKey());
  EXPECT_FALSE(Get()["Enabled"].asBool());
  EXPECT_TRUE(Get()["KeyFingerprint"].isNull());

  // With the acknowledgement, enabling succeeds and a key is made.
  const Json::Value settings =
      PostJson(SETTINGS, R"({"Enabled": true, "AcknowledgeNoIdentifiableCopy": true})");
  EXPECT_TRUE(settings["Enabled"].asBool());
  EXPECT_FALSE(settings["KeyFingerprint"].isNull());

  // Turning either off needs nothing.
  EXPECT_EQ("ok", Post(OPTIONS, R"({"AutomatedDeletion": false})").body);
  PostJson(SETTINGS, R"({"Enabled": false})");
}

// The configuration file provisions the destination and the options, not
// the de-identification: its route works all the same, under the same rule.
TEST_F(DeidentificationRestApiTest, SettingsAreTheApisWhileTheFileProvisionsTheDestination)
{
  {
    PluginConfiguration::Lock lock;
    // After provisioning, the options route answers 409, while the settings route still works and
    // still needs the acknowledgement, since the provisioned options turn removal on.
    lock.GetConfiguration().ApplyProvisioned(MakeDicomWebServer(), true, true, false);
  }
  EXPECT_EQ(409, Post(OPTIONS, R"({"AutomatedDeletion": false})").GetHttpStatus());

  ExpectRefused(Post(SETTINGS, R"({"Enabled": true})"), NO_IDENTIFIABLE_COPY_REFUSAL, "provisioned removal");
  EXPECT_TRUE(
      PostJson(SETTINGS, R"({"Enabled": true, "AcknowledgeNoIdentifiableCopy": true})")["Enabled"].asBool());
  EXPECT_TRUE(PluginConfiguration::GetSettings()->provisioned);
  EXPECT_TRUE(PluginConfiguration::GetSettings()->deidentification.enabled);
  // The audit line names the provisioned destination instead of "none".
  EXPECT_NE(std::string::npos, AuditLines().back().find("destination pacs https://pacs.example/dicom-web"))
      << AuditLines().back();
  // The key endpoint still makes and returns new keys under provisioning.
  EXPECT_FALSE(PostJson(KEY, R"({"New": true})")["Key"].asString().empty());
}

TEST_F(DeidentificationRestApiTest, RefusedSavesLeaveSettingsAndKeyAsTheyWere)
{
  // Every global-property write now fails with a database error, so each of these POSTs answers
  // 500.
  host_->FailService(VelkarnPluginService_WriteGlobalProperty, VelkarnPluginErrorCode_Database);

  EXPECT_EQ(500, Post(SETTINGS, R"({"Enabled": true})").GetHttpStatus());
  EXPECT_EQ(500, Post(KEY, R"({"New": true})").GetHttpStatus());
  EXPECT_EQ(500, Post(KEY, "{\"Key\": \"" + Base64(IMPORTED_KEY) + "\"}").GetHttpStatus());

  // Nothing changed in memory either: still off, no key, and no audit line for the failed
  // attempts.
  EXPECT_FALSE(Get()["Enabled"].asBool());
  EXPECT_TRUE(Get()["KeyFingerprint"].isNull());
  EXPECT_TRUE(PluginConfiguration::GetSettings()->deidentificationKey.empty());
  EXPECT_TRUE(AuditLines().empty());

  // A key stored, then the settings' save refused: the settings stay off,
  // the key stays the key.
  host_->ClearServiceFailure(VelkarnPluginService_WriteGlobalProperty);
  // The key is stored while writes still work, before failures are switched back on.
  PostJson(KEY, "{\"Key\": \"" + Base64(IMPORTED_KEY) + "\"}");
  host_->FailService(VelkarnPluginService_WriteGlobalProperty, VelkarnPluginErrorCode_Database);
  // The settings save fails after the key was stored: settings stay off with no options, while the
  // stored key and its fingerprint remain.
  EXPECT_EQ(500, Post(SETTINGS, R"({"Enabled": true, "Options": ["RetainUids"]})").GetHttpStatus());
  const Json::Value settings = Get();
  EXPECT_EQ(Json::Value(false), settings["Enabled"]);
  EXPECT_EQ(Json::Value(Json::arrayValue), settings["Options"]);
  EXPECT_EQ(ComputeKeyFingerprint(IMPORTED_KEY), settings["KeyFingerprint"].asString());
  EXPECT_FALSE(PluginConfiguration::GetSettings()->deidentification.enabled);
  EXPECT_EQ(Base64(IMPORTED_KEY), StoredKey());
}
