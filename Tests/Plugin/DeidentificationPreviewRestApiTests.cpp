/*
 * Tests the preview endpoint, which shows, for one stored instance, each attribute before and
 * after de-identification with the current key and options, and changes nothing. Each test starts
 * the plugin on a fake host that holds one fixture instance, and checks on teardown that no host
 * allocation is outstanding. Calls go through handlers wrapped by Protect, with admin credentials,
 * and the instance identifier is the single URI group. Most tests first import a fixed 32-byte key
 * through the key endpoint. The expected pseudonyms are then computed on their own by
 * Deidentification::Pseudonyms built from the same bytes.
 */
#include "Plugin/DeidentificationPreviewRestApi.h"

#include "Deidentification/Sources/Pseudonyms.h"
#include "HostAccess/RestCallbacks.h"
#include "Plugin/DeidentificationRestApi.h"
#include "Tests/Deidentification/DicomFixtures.h"
#include "Tests/Plugin/SynchronizationTesting.h"
#include "VelkarnFramework/Sources/Toolbox.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <gtest/gtest.h>

#include <string>

using namespace SynchronizationTesting;
using VelkarnPlugins::Internals::Protect;

namespace
{
const char* const ADMIN = "Basic YWRtaW46czNjcmV0LXBhc3M=";  // admin:s3cret-pass
// Each handler is wrapped by Protect into the callback form that the fake host invokes, so the
// tests enter through the same path the host uses.
const VelkarnPluginRestCallback PREVIEW = Protect<ServeDeidentificationPreview>;
const VelkarnPluginRestCallback SETTINGS = Protect<ServeDeidentification>;
const VelkarnPluginRestCallback KEY = Protect<ServeDeidentificationKey>;
const std::string IMPORTED_KEY(32, 'k');
const char* const INSTANCE = "0a1b2c3d-00000001";

class DeidentificationPreviewTest : public ::testing::Test
{
protected:
  FakeHost* host_ = nullptr;

  void SetUp() override
  {
    host_ = &SetUpPlugin();
    (void)host_->AddInstance(INSTANCE, DicomFixtures::INSTANCE_UID, DicomFixtures::MakeInstance());
  }

  void TearDown() override { EXPECT_EQ(0u, host_->CountOutstandingAllocations()); }

  FakeHost::RestAnswer Call(VelkarnPluginRestCallback callback, VelkarnPluginHttpMethod method,
                            const std::string& group, const std::string& body = "")
  {
    // The URL is fixed; only the method, the one group and the body vary, and each call carries
    // the admin authorization header.
    return host_->CallHandler(callback, method, "/plugins/zenbar-cloud/api/x", {group}, body, {},
                              {{"authorization", ADMIN}});
  }

  void ImportKey()
  {
    std::string base64;
    Velkarn::Toolbox::EncodeBase64(base64, IMPORTED_KEY);
    // An ASSERT inside a helper returns only from ImportKey, so the calling test goes on after
    // recording the failure.
    ASSERT_EQ(200,
              Call(KEY, VelkarnPluginHttpMethod_Post, "", "{\"Key\": \"" + base64 + "\"}").GetHttpStatus());
  }

  // The preview of INSTANCE, which must succeed: {keyword: [before, after]}.
  Json::Value Preview(Json::Value* whole = nullptr)
  {
    const FakeHost::RestAnswer answer = Call(PREVIEW, VelkarnPluginHttpMethod_Get, INSTANCE);
    EXPECT_EQ(200, answer.GetHttpStatus()) << answer.body;
    // Reshapes the answer by keyword, with each entry appended as Before then After, so one
    // comparison with Pair checks both sides.
    const Json::Value parsed = ParseJson(answer.body);
    Json::Value byKeyword(Json::objectValue);
    for (const Json::Value& attribute : parsed["Attributes"])
    {
      byKeyword[attribute["Keyword"].asString()].append(attribute["Before"]);
      byKeyword[attribute["Keyword"].asString()].append(attribute["After"]);
    }
    if (whole != nullptr)
    {
      *whole = parsed;
    }
    return byKeyword;
  }

  static Json::Value Pair(const Json::Value& before, const Json::Value& after)
  {
    Json::Value pair(Json::arrayValue);
    pair.append(before);
    pair.append(after);
    return pair;
  }
};

Deidentification::Key ImportedKey()
{
  Deidentification::Key key;
  // Copies the same bytes as the imported key, so pseudonyms computed here must equal the ones the
  // plugin computes.
  std::copy(IMPORTED_KEY.begin(), IMPORTED_KEY.end(), key.begin());
  return key;
}
}  // namespace

TEST_F(DeidentificationPreviewTest, RefusesWhatItCannotPreviewAndChangesNothing)
{
  // Without a key there is nothing to compute the pseudonyms with.
  FakeHost::RestAnswer answer = Call(PREVIEW, VelkarnPluginHttpMethod_Get, INSTANCE);
  // Before any key exists, the preview answers 409 with a Message that names the missing key.
  EXPECT_EQ(409, answer.GetHttpStatus()) << answer.body;
  EXPECT_NE(std::string::npos, ParseJson(answer.body)["Message"].asString().find("no de-identification key"));

  ImportKey();
  const struct
  {
    std::string group;
    VelkarnPluginHttpMethod method;
    uint16_t status;
  } cases[] = {
      {"..", VelkarnPluginHttpMethod_Get, 400},
      {"abc?x=1", VelkarnPluginHttpMethod_Get, 400},
      {"abc%2Ffile", VelkarnPluginHttpMethod_Get, 400},
      {std::string(129, 'a'), VelkarnPluginHttpMethod_Get, 400},
      {"", VelkarnPluginHttpMethod_Get, 400},
      {"0a1b2c3d-00000002", VelkarnPluginHttpMethod_Get, 404},
      {INSTANCE, VelkarnPluginHttpMethod_Post, 405},
  };
  // Groups that are path-like, carry a query or an encoded slash, exceed 128 characters, or are
  // empty get 400; an unknown instance gets 404; a POST gets 405.
  for (const auto& testCase : cases)
  {
    answer = Call(PREVIEW, testCase.method, testCase.group);
    EXPECT_EQ(testCase.status, answer.GetHttpStatus()) << testCase.group << ": " << answer.body;
    // Only the 405 answers are exempt from the check for a non-empty JSON Message.
    if (testCase.status != 405)
    {
      EXPECT_FALSE(ParseJson(answer.body)["Message"].asString().empty()) << testCase.group;
    }
  }

  // Previews are read-only: nothing written, sent, tagged.
  const size_t writes = host_->CountServiceCalls(VelkarnPluginService_WriteGlobalProperty);
  (void)Preview();
  // Previewing leaves the write count unchanged, sends no remote HTTP request, and sets no
  // metadata 4455 on the instance.
  EXPECT_EQ(writes, host_->CountServiceCalls(VelkarnPluginService_WriteGlobalProperty));
  EXPECT_EQ(0u, host_->CountRemoteHttpRequests());
  std::string tag;
  EXPECT_FALSE(host_->LookupInstanceMetadata(tag, INSTANCE, "4455"));
}

TEST_F(DeidentificationPreviewTest, ShowsBeforeAndAfterWithTheCurrentKeyAndOptionsWhileOff)
{
  ImportKey();
  // Built from the imported bytes, so MapPatient and MapUid give the After values that the preview
  // must show.
  const Deidentification::Pseudonyms pseudonyms(ImportedKey());

  Json::Value whole;
  Json::Value attributes = Preview(&whole);
  // De-identification is still off, yet the preview shows what it would produce, and there is no
  // refusal.
  EXPECT_EQ(Json::Value(false), whole["Enabled"]);
  EXPECT_TRUE(whole["Refusal"].isNull()) << whole;
  EXPECT_EQ(INSTANCE, whole["Instance"].asString());
  EXPECT_EQ("0010,0010", whole["Attributes"][0]["Tag"].asString());
  // PatientName and PatientID both become the same pseudonym, derived from the patient ID with an
  // empty second argument.
  const std::string patient = pseudonyms.MapPatient(DicomFixtures::PATIENT_ID, "");
  EXPECT_EQ(Pair(DicomFixtures::PATIENT_NAME, patient), attributes["PatientName"]);
  EXPECT_EQ(Pair(DicomFixtures::PATIENT_ID, patient), attributes["PatientID"]);
  EXPECT_EQ(Pair(DicomFixtures::STUDY_UID, pseudonyms.MapUid(DicomFixtures::STUDY_UID)),
            attributes["StudyInstanceUID"]);
  EXPECT_EQ(Pair(DicomFixtures::INSTANCE_UID, pseudonyms.MapUid(DicomFixtures::INSTANCE_UID)),
            attributes["SOPInstanceUID"]);
  // For institution and birth date, the test checks only that the After value differs from the
  // source value, not what it is.
  EXPECT_EQ("Saint Elsewhere", attributes["InstitutionName"][0].asString());
  EXPECT_NE("Saint Elsewhere", attributes["InstitutionName"][1].asString());
  EXPECT_EQ("19610412", attributes["PatientBirthDate"][0].asString());
  EXPECT_NE("19610412", attributes["PatientBirthDate"][1].asString());
  // A null side means no value: PatientIdentityRemoved is absent before and added as YES, while
  // SeriesDescription is absent on both sides.
  EXPECT_EQ(Pair(Json::Value(), "YES"), attributes["PatientIdentityRemoved"]);
  EXPECT_EQ(Pair(Json::Value(), Json::Value()), attributes["SeriesDescription"]);

  // The options chosen (even while off) are those of the preview.
  ASSERT_EQ(200, Call(SETTINGS, VelkarnPluginHttpMethod_Post, "",
                      R"({"Options": ["RetainUids", "RetainInstitutionIdentity"]})")
                     .GetHttpStatus());
  // Options saved while de-identification is off still apply to the preview: with RetainUids and
  // RetainInstitutionIdentity, the UID and the institution pass through unchanged.
  attributes = Preview();
  EXPECT_EQ(Pair(DicomFixtures::STUDY_UID, DicomFixtures::STUDY_UID), attributes["StudyInstanceUID"]);
  EXPECT_EQ(Pair("Saint Elsewhere", "Saint Elsewhere"), attributes["InstitutionName"]);
}

TEST_F(DeidentificationPreviewTest, NamesTheRefusalOfAnInstanceThatWouldNotLeave)
{
  // Enabling makes a key here, since none was imported, so the preview can run.
  ASSERT_EQ(200, Call(SETTINGS, VelkarnPluginHttpMethod_Post, "", R"({"Enabled": true})").GetHttpStatus());
  (void)host_->AddInstance(
      "0a1b2c3d-00000003", "1.2.3.4",
      DicomFixtures::MakeInstance([](DcmDataset& dataset)
                                  { dataset.putAndInsertString(DCM_BurnedInAnnotation, "YES"); }));

  // This instance carries BurnedInAnnotation YES and is answered with 200 plus a refusal, not with
  // an error status.
  const FakeHost::RestAnswer answer = Call(PREVIEW, VelkarnPluginHttpMethod_Get, "0a1b2c3d-00000003");
  ASSERT_EQ(200, answer.GetHttpStatus()) << answer.body;
  const Json::Value preview = ParseJson(answer.body);
  EXPECT_EQ("may hold identifying text in its pixels", preview["Refusal"].asString());
  EXPECT_EQ(Json::Value(true), preview["Enabled"]);
  for (const Json::Value& attribute : preview["Attributes"])
  {
    // Under a refusal every After is null, while the Before values stay visible, as the check of
    // the first attribute shows.
    EXPECT_TRUE(attribute["After"].isNull()) << attribute;
  }
  EXPECT_EQ(DicomFixtures::PATIENT_NAME, preview["Attributes"][0]["Before"].asString());
}
