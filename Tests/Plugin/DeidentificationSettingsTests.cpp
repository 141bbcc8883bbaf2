/*
 * Checks how de-identification settings are read from a request body, when removal together with
 * de-identification needs an acknowledgement, and how the settings travel through the stored
 * configuration document. Request cases start from a known settings value and compare it after
 * ReadDeidentificationSettings: accepted bodies change only the members they carry, and refused
 * bodies leave it untouched and fill the error. The fixture tests drive PluginConfiguration
 * through its Lock, writing the document to the fake host's global property and loading it back.
 * They check the published snapshot from GetSettings alongside the locked configuration. Each
 * fixture test ends by requiring that the fake host has no allocations outstanding.
 */
#include "Plugin/DeidentificationSettings.h"

#include "Plugin/DeidentificationKey.h"
#include "Tests/Plugin/SynchronizationTesting.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace SynchronizationTesting;

namespace
{
// Global property key under which these tests store and look up the configuration document on the
// fake host.
const int32_t PROPERTY = 5467;

// Builds settings member by member so that each case can state its expected value in a single
// expression.
DeidentificationSettings MakeSettings(bool enabled, const std::vector<std::string>& options, bool burnedIn)
{
  DeidentificationSettings settings;
  settings.enabled = enabled;
  settings.options = options;
  settings.sendPossiblyBurnedIn = burnedIn;
  return settings;
}

// Returns a copy of the settings held by the locked configuration, as opposed to the published
// snapshot that GetSettings returns; the tests check both to see that they agree.
DeidentificationSettings ReadLoaded()
{
  PluginConfiguration::Lock lock;
  return lock.GetConfiguration().GetDeidentification();
}

// Loads the stored document into the configuration; the lock lives only for the duration of this
// call.
void Load()
{
  PluginConfiguration::Lock lock;
  lock.GetConfiguration().LoadFromGlobalProperty();
}
}  // namespace

TEST(DeidentificationSettings, RequestsSetWhatTheyHoldInTheOrderOfTheList)
{
  // Every case starts from this value, so a body that omits a member shows up as that member
  // keeping its value here; for example "{}" expects start unchanged.
  const DeidentificationSettings start = MakeSettings(true, {"RetainUids"}, true);
  const struct
  {
    const char* body;
    DeidentificationSettings expected;
  } cases[] = {
      {"{}", start},
      {R"({"Enabled": false})", MakeSettings(false, {"RetainUids"}, true)},
      {R"({"SendPossiblyBurnedIn": false})", MakeSettings(true, {"RetainUids"}, false)},
      {R"({"Options": []})", MakeSettings(true, {}, true)},
      // Listed in the order of GetDeidentificationOptionNames, whatever the request's.
      {R"({"Options": ["RetainUids", "RetainDeviceIdentity", "RetainLongitudinalModifiedDates"]})",
       MakeSettings(true, {"RetainLongitudinalModifiedDates", "RetainDeviceIdentity", "RetainUids"}, true)},
      {R"({"Options": ["RetainLongitudinalFullDates", "RetainPatientCharacteristics",
                       "RetainInstitutionIdentity"]})",
       MakeSettings(
           true, {"RetainLongitudinalFullDates", "RetainPatientCharacteristics", "RetainInstitutionIdentity"},
           true)},
      // Other members are the caller's business.
      {R"({"AcknowledgeNoIdentifiableCopy": true})", start},
  };

  for (const auto& c : cases)
  {
    // A fresh copy for each case keeps one accepted body from feeding into the next.
    DeidentificationSettings settings = start;
    std::string error;
    // The error is streamed only on failure, together with the body that was refused.
    EXPECT_TRUE(ReadDeidentificationSettings(settings, error, ParseJson(c.body))) << c.body << ": " << error;
    EXPECT_EQ(c.expected, settings) << c.body;
  }
}

TEST(DeidentificationSettings, BadRequestsAreRefusedWithTheirReasonAndChangeNothing)
{
  // These start values differ from what the refused bodies ask for, such as Enabled true, so any
  // partial write would make the final comparison fail.
  const DeidentificationSettings start = MakeSettings(false, {"RetainUids"}, false);
  const struct
  {
    const char* body;
    const char* error;
  } cases[] = {
      {"[]", "The de-identification settings must be a JSON object"},
      {"null", "The de-identification settings must be a JSON object"},
      {R"({"Enabled": "true"})", "\"Enabled\" must be true or false"},
      {R"({"Enabled": 1})", "\"Enabled\" must be true or false"},
      {R"({"Enabled": true, "SendPossiblyBurnedIn": null})",
       "\"SendPossiblyBurnedIn\" must be true or false"},
      {R"({"Enabled": true, "Options": "RetainUids"})", "\"Options\" must be a list of option names"},
      {R"({"Enabled": true, "Options": [true]})", "\"Options\" must be a list of option names"},
      {R"({"Enabled": true, "Options": ["RetainSafePrivate"]})",
       "Unknown de-identification option \"RetainSafePrivate\" (known: RetainLongitudinalFullDates, "
       "RetainLongitudinalModifiedDates, RetainPatientCharacteristics, RetainDeviceIdentity, "
       "RetainInstitutionIdentity, RetainUids)"},
      {R"({"Enabled": true, "Options": ["retainuids"]})", nullptr},
      {R"({"Options": ["RetainUids", "RetainUids"]})",
       "The de-identification option \"RetainUids\" is given twice"},
      {R"({"Options": ["RetainLongitudinalModifiedDates", "RetainLongitudinalFullDates"]})",
       "Choose one of \"RetainLongitudinalFullDates\" and \"RetainLongitudinalModifiedDates\": dates are "
       "either kept or shifted"},
  };

  for (const auto& c : cases)
  {
    DeidentificationSettings settings = start;
    std::string error;
    EXPECT_FALSE(ReadDeidentificationSettings(settings, error, ParseJson(c.body))) << c.body;
    // A null expected message pins no wording. The lower-case name must still be refused, which
    // shows that option names are matched with their case, but only a non-empty reason is
    // required.
    if (c.error != nullptr)
    {
      EXPECT_EQ(c.error, error) << c.body;
    }
    EXPECT_FALSE(error.empty()) << c.body;
    // Refusal is all or nothing: even bodies whose earlier members were valid, such as Enabled
    // true, leave the settings as they were.
    EXPECT_EQ(start, settings) << c.body;
  }

  // An unknown name is quoted cut short: it comes from the client.
  DeidentificationSettings settings = start;
  std::string error;
  Json::Value body;
  // One option name of 1000 characters, built without parsing so that its length is exact.
  body["Options"].append(std::string(1000, 'x'));
  EXPECT_FALSE(ReadDeidentificationSettings(settings, error, body));
  // No run of 65 x characters may appear, so the quoted name is cut to at most 64 of its
  // characters before it goes into the message.
  EXPECT_EQ(std::string::npos, error.find(std::string(65, 'x'))) << error;
}

TEST(DeidentificationSettings,
     OnlyTheRequestThatBringsRemovalAndDeidentificationTogetherNeedsTheAcknowledgement)
{
  // deletion before, de-identification before, deletion after, de-identification after
  const struct
  {
    bool before[2];
    bool after[2];
    bool needed;
  } cases[] = {
      {{false, false}, {true, true}, true},    {{true, false}, {true, true}, true},
      {{false, true}, {true, true}, true},     {{true, true}, {true, true}, false},
      {{true, true}, {false, true}, false},    {{true, true}, {true, false}, false},
      {{false, true}, {false, true}, false},   {{true, false}, {true, false}, false},
      {{false, false}, {false, false}, false},
  };

  // The acknowledgement is needed only when both are on after the request and were not both on
  // before. So {true,false} -> {true,true} needs it, {true,true} -> {true,true} does not, and no
  // case with either flag off afterwards does.
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.needed,
              NeedsNoIdentifiableCopyAcknowledgement(c.before[0], c.before[1], c.after[0], c.after[1]))
        << c.before[0] << c.before[1] << " -> " << c.after[0] << c.after[1];
  }
}

// Each test gets a freshly set-up plugin from SetUpPlugin; TearDown fails the test if the fake
// host still counts allocations that were not given back.
class DeidentificationDocumentTest : public ::testing::Test
{
protected:
  FakeHost* host_ = nullptr;

  void SetUp() override { host_ = &SetUpPlugin(); }

  void TearDown() override { EXPECT_EQ(0u, host_->CountOutstandingAllocations()); }
};

TEST_F(DeidentificationDocumentTest, DocumentsOfEarlierVersionsLoadUnchangedWithDeidentificationOff)
{
  const char* const documents[] = {
      R"({"SynchronizationUuid": "stored-uuid", "AutomatedRouting": true, "AutomatedDeletion": true})",
      R"({"SynchronizationUuid": "stored-uuid", "AutomatedRouting": false, "AutomatedDeletion": false,
          "AutomatedRecovery": true})",
  };

  for (const char* document : documents)
  {
    // A new plugin for each document, so nothing loaded from the previous one remains.
    host_ = &SetUpPlugin();
    {
      PluginConfiguration::Lock lock;
      // Setting non-default values before loading shows that a document without a Deidentification
      // member resets them to the default rather than leaving them as they were.
      lock.GetConfiguration().SetDeidentification(MakeSettings(true, {"RetainUids"}, true));
    }
    host_->SetGlobalProperty(PROPERTY, document);

    Load();

    // Both the locked configuration and the published snapshot must read as off.
    EXPECT_EQ(DeidentificationSettings(), ReadLoaded()) << document;
    EXPECT_FALSE(PluginConfiguration::GetSettings()->deidentification.enabled);
    EXPECT_EQ("stored-uuid", GetSynchronizationUuid());
    // The older members read as before, and nothing is written back.
    const Json::Value stored = ParseJson(document);
    EXPECT_EQ(stored["AutomatedDeletion"].asBool(), PluginConfiguration::GetSettings()->automatedDeletion);
    EXPECT_EQ(stored["AutomatedRouting"].asBool(), PluginConfiguration::GetSettings()->automatedRouting);
    // Loading an older document must not rewrite the property in the newer layout.
    EXPECT_EQ(0u, host_->CountServiceCalls(VelkarnPluginService_WriteGlobalProperty));
    EXPECT_TRUE(GetLogs(*host_, VelkarnPluginLogSeverity_Error).empty());
  }
}

TEST_F(DeidentificationDocumentTest, SavedSettingsReadBackAndThePublishedSnapshotCarriesThem)
{
  const DeidentificationSettings chosen =
      MakeSettings(true, {"RetainLongitudinalModifiedDates", "RetainDeviceIdentity"}, true);
  {
    PluginConfiguration::Lock lock;
    lock.GetConfiguration().SetDeidentification(chosen);
    lock.GetConfiguration().SaveToGlobalProperty();
  }
  // Saving republishes the snapshot, so GetSettings already carries the chosen values.
  EXPECT_EQ(chosen, PluginConfiguration::GetSettings()->deidentification);

  std::string text;
  ASSERT_TRUE(host_->LookupGlobalProperty(text, PROPERTY));
  // The stored options keep the order of the chosen list, and all three members are written.
  EXPECT_EQ(
      ParseJson(R"({"Enabled": true, "Options": ["RetainLongitudinalModifiedDates", "RetainDeviceIdentity"],
                          "SendPossiblyBurnedIn": true})"),
      ParseJson(text)["Deidentification"]);

  {
    PluginConfiguration::Lock lock;
    // Reset returns the snapshot to defaults, so the matches after Load can only come from the
    // stored document.
    lock.GetConfiguration().Reset();
  }
  EXPECT_EQ(DeidentificationSettings(), PluginConfiguration::GetSettings()->deidentification);
  Load();
  EXPECT_EQ(chosen, ReadLoaded());
  EXPECT_EQ(chosen, PluginConfiguration::GetSettings()->deidentification);
}

// Settings that cannot be read must not turn into "off" with a destination
// connected: the loading stops before the destination, with the reason.
TEST_F(DeidentificationDocumentTest, UnusableStoredSettingsLeaveNoDestination)
{
  Json::Value server;
  MakeDicomWebServer().Serialize(server);
  // Three unusable forms: a wrong type for Enabled, an option name that is not known, and a member
  // that is not an object at all.
  for (const char* member :
       {R"({"Enabled": "yes"})", R"({"Enabled": true, "Options": ["CleanDescriptors"]})", R"("on")"})
  {
    host_ = &SetUpPlugin();
    Json::Value document;
    document["SynchronizationUuid"] = "stored-uuid";
    document["Deidentification"] = ParseJson(member);
    document["ActiveServer"] = server;
    host_->SetGlobalProperty(PROPERTY, ToJson(document));

    PluginConfiguration::Lock lock;
    // The load must throw; reaching ADD_FAILURE means it accepted the document.
    try
    {
      lock.GetConfiguration().LoadFromGlobalProperty();
      ADD_FAILURE() << member;
    }
    catch (const Velkarn::VelkarnException& e)
    {
      EXPECT_EQ(Velkarn::ErrorCode_BadFileFormat, e.GetErrorCode()) << member;
      // find returning 0 means the details begin with this prefix, not merely contain it.
      EXPECT_EQ(0u,
                std::string(e.GetDetails()).find("The stored de-identification settings cannot be used: "))
          << e.GetDetails();
    }
    // The active server in the document must not be connected, since loading stopped before it was
    // reached.
    EXPECT_FALSE(lock.GetConfiguration().HasActiveServer()) << member;
  }
}
