/*
 * Drives ServeReidentification, which takes a list of StudyInstanceUIDs and finds the local
 * studies whose pseudonyms, made with the current key, they are. The fixture installs the plug-in
 * on a fake host, adds three instances in two studies, imports a known key through the key handler
 * and calls every handler as admin; audit lines are the Notice logs that start with AUDIT. The
 * tests check the answer in request order, one audit line per search, the effect of "RetainUids",
 * and that refused requests answer 400, 405 or 409 and write no audit line.
 */
#include "Plugin/ReidentificationRestApi.h"

#include "Deidentification/Sources/Pseudonyms.h"
#include "HostAccess/RestCallbacks.h"
#include "Plugin/DeidentificationRestApi.h"
#include "Tests/Plugin/SynchronizationTesting.h"
#include "VelkarnFramework/Sources/Toolbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace SynchronizationTesting;
using VelkarnPlugins::Internals::Protect;

namespace
{
const char* const ADMIN = "Basic YWRtaW46czNjcmV0LXBhc3M=";  // admin:s3cret-pass
const char* const AUDIT = "Zenbar Cloud plugin: audit: ";
const VelkarnPluginRestCallback REIDENTIFY = Protect<ServeReidentification>;
const VelkarnPluginRestCallback SETTINGS = Protect<ServeDeidentification>;
const VelkarnPluginRestCallback KEY = Protect<ServeDeidentificationKey>;
// 32 bytes of 'k', imported through the REST API and copied into key_, so the test computes the
// same pseudonyms as the plug-in.
const std::string IMPORTED_KEY(32, 'k');

const char* const STUDY_A = "1.2.826.0.1.3680043.9.7777.10";
const char* const STUDY_B = "1.2.826.0.1.3680043.9.7777.20";

class ReidentificationTest : public ::testing::Test
{
protected:
  FakeHost* host_ = nullptr;
  Deidentification::Key key_{};

  void SetUp() override
  {
    host_ = &SetUpPlugin();
    std::copy(IMPORTED_KEY.begin(), IMPORTED_KEY.end(), key_.begin());
    // Two instances of study A, one of study B.
    AddInstance("i1", STUDY_A, "PAT-1", "Doe^Jane", "study-a");
    AddInstance("i2", STUDY_A, "PAT-1", "Doe^Jane", "study-a");
    AddInstance("i3", STUDY_B, "PAT-2", "Roe^Richard", "study-b");
  }

  // Every allocation the host handed to the plug-in must be freed by the end of each test.
  void TearDown() override { EXPECT_EQ(0u, host_->CountOutstandingAllocations()); }

  void AddInstance(const std::string& id, const std::string& study, const std::string& patientId,
                   const std::string& patientName, const std::string& parent)
  {
    (void)host_->AddInstance(id, id + ".1", "");
    Json::Value description;
    description["ID"] = id;
    // ParentStudy is what the answer gives as the found study's "ID".
    description["ParentStudy"] = parent;
    description["MainDicomTags"]["SOPInstanceUID"] = id + ".1";
    description["MainDicomTags"]["StudyInstanceUID"] = study;
    description["MainDicomTags"]["PatientID"] = patientId;
    description["MainDicomTags"]["PatientName"] = patientName;
    description["MainDicomTags"]["StudyDate"] = "20240102";
    host_->SetInstanceDescription(id, description);
  }

  FakeHost::RestAnswer Call(VelkarnPluginRestCallback callback, VelkarnPluginHttpMethod method,
                            const std::string& body)
  {
    // Every call carries admin's Basic credentials, which the audit line names as user "admin".
    return host_->CallHandler(callback, method, "/plugins/zenbar-cloud/api/x", {}, body, {},
                              {{"authorization", ADMIN}});
  }

  void ImportKey()
  {
    std::string base64;
    Velkarn::Toolbox::EncodeBase64(base64, IMPORTED_KEY);
    ASSERT_EQ(200, Call(KEY, VelkarnPluginHttpMethod_Post, "{\"Key\": \"" + base64 + "\"}").GetHttpStatus());
  }

  std::vector<std::string> AuditLines() const
  {
    std::vector<std::string> lines;
    for (const std::string& line : GetLogs(*host_, VelkarnPluginLogSeverity_Notice))
    {
      if (line.find(AUDIT) == 0)
      {
        lines.push_back(line);
      }
    }
    return lines;
  }
};
}  // namespace

TEST_F(ReidentificationTest, FindsTheLocalStudiesOfPseudonymsWithTheCurrentKeyAndOptions)
{
  ImportKey();
  const Deidentification::Pseudonyms pseudonyms(key_);
  const std::string pseudonymA = pseudonyms.MapUid(STUDY_A);
  const std::string pseudonymB = pseudonyms.MapUid(STUDY_B);
  // A valid pseudonym of a UID that no local study has.
  const std::string unknown = pseudonyms.MapUid("1.2.3.999");

  FakeHost::RestAnswer answer = Call(REIDENTIFY, VelkarnPluginHttpMethod_Post,
                                     "{\"StudyInstanceUIDs\": [\"" + pseudonymB + "\", \"" + unknown +
                                         "\", \"" + pseudonymA + "\", \"" + STUDY_A + "\"]}");
  ASSERT_EQ(200, answer.GetHttpStatus()) << answer.body;
  Json::Value result = ParseJson(answer.body);
  // The two local studies are searched once each, not the three instances.
  EXPECT_EQ(2u, result["StudiesSearched"].asUInt());
  const Json::Value& studies = result["Studies"];
  ASSERT_EQ(4u, studies.size()) << result;
  EXPECT_EQ(pseudonymB, studies[0]["StudyInstanceUID"].asString());
  // "Local" holds the original UID and the study's tags; tags the description lacks come out
  // empty, "ID" is the parent study and "Instances" counts its instances.
  EXPECT_EQ(ParseJson(std::string(R"({"StudyInstanceUID": ")") + STUDY_B +
                      R"(", "PatientID": "PAT-2", "PatientName": "Roe^Richard", "StudyDate": "20240102",
                          "StudyDescription": "", "AccessionNumber": "", "ID": "study-b", "Instances": 1})"),
            studies[0]["Local"]);
  // An unmatched UID answers Found false and has no "Local" member.
  EXPECT_EQ(Json::Value(false), studies[1]["Found"]);
  EXPECT_FALSE(studies[1].isMember("Local"));
  EXPECT_EQ(STUDY_A, studies[2]["Local"]["StudyInstanceUID"].asString());
  EXPECT_EQ(2u, studies[2]["Local"]["Instances"].asUInt());
  EXPECT_EQ(Json::Value(false), studies[3]["Found"]) << "an original UID is not a pseudonym";

  // One audit line: what was asked and how much was found, not who.
  std::vector<std::string> lines = AuditLines();
  ASSERT_EQ(2u, lines.size());  // the key's import, then this
  // The UIDs appear in the order asked, followed by how many were found.
  EXPECT_EQ(std::string(AUDIT) + "deidentification reidentify of 4 study UIDs (" + pseudonymB + " " +
                unknown + " " + pseudonymA + " " + STUDY_A + "), 2 found, user \"admin\", destination none",
            lines[1]);
  EXPECT_EQ(std::string::npos, lines[1].find("Doe")) << lines[1];

  // With "RetainUids", studies are sent under their own UIDs.
  ASSERT_EQ(200,
            Call(SETTINGS, VelkarnPluginHttpMethod_Post, R"({"Options": ["RetainUids"]})").GetHttpStatus());
  // The search now matches original UIDs only, so the pseudonym of study A is no longer found.
  answer = Call(REIDENTIFY, VelkarnPluginHttpMethod_Post,
                "{\"StudyInstanceUIDs\": [\"" + pseudonymA + "\", \"" + STUDY_A + "\"]}");
  ASSERT_EQ(200, answer.GetHttpStatus()) << answer.body;
  result = ParseJson(answer.body);
  EXPECT_EQ(Json::Value(false), result["Studies"][0]["Found"]);
  EXPECT_EQ(Json::Value(true), result["Studies"][1]["Found"]);
}

TEST_F(ReidentificationTest, RefusesBadRequestsClearlyAndLogsNothing)
{
  // Before any key is imported, a search is refused with 409.
  EXPECT_EQ(
      409,
      Call(REIDENTIFY, VelkarnPluginHttpMethod_Post, R"({"StudyInstanceUIDs": ["2.25.1"]})").GetHttpStatus());
  ImportKey();
  // Counted after the import, so only the refused requests could add lines.
  const size_t linesBefore = AuditLines().size();

  std::string tooMany = "{\"StudyInstanceUIDs\": [";
  // i runs from 0 to MAX_REIDENTIFIED_STUDIES inclusive, one UID over the limit.
  for (size_t i = 0; i <= MAX_REIDENTIFIED_STUDIES; i++)
  {
    tooMany += (i == 0 ? "\"2.25." : ", \"2.25.") + std::to_string(i) + "\"";
  }
  tooMany += "]}";
  const struct
  {
    const char* label;
    std::string body;
    const char* message;  // a part of the refusal
  } cases[] = {
      {"not JSON", "StudyInstanceUIDs=2.25.1", ""},
      {"not an object", R"(["2.25.1"])", ""},
      {"unknown member", R"({"StudyInstanceUIDs": ["2.25.1"], "Patients": []})",
       "\"Patients\" is not understood"},
      {"missing list", "{}", "Give {\"StudyInstanceUIDs\""},
      {"not a list", R"({"StudyInstanceUIDs": "2.25.1"})", "Give {\"StudyInstanceUIDs\""},
      {"empty list", R"({"StudyInstanceUIDs": []})", "Give {\"StudyInstanceUIDs\""},
      {"too many", tooMany, "1 to 1000"},
      {"a number", R"({"StudyInstanceUIDs": [2.25]})", "must be a UID"},
      {"a name", R"({"StudyInstanceUIDs": ["Doe^Jane"]})", "must be a UID"},
      {"too long", "{\"StudyInstanceUIDs\": [\"" + std::string(65, '1') + "\"]}", "must be a UID"},
  };
  // The "too long" case has 65 digits, one more than a DICOM UID may hold.
  for (const auto& testCase : cases)
  {
    const FakeHost::RestAnswer answer = Call(REIDENTIFY, VelkarnPluginHttpMethod_Post, testCase.body);
    EXPECT_EQ(400, answer.GetHttpStatus()) << testCase.label << ": " << answer.body;
    // An empty expected part is found at position 0, so the first two cases check the status only.
    EXPECT_NE(std::string::npos, ParseJson(answer.body)["Message"].asString().find(testCase.message))
        << testCase.label << ": " << answer.body;
  }
  // GET is not allowed on this route.
  EXPECT_EQ(405, Call(REIDENTIFY, VelkarnPluginHttpMethod_Get, "").GetHttpStatus());
  EXPECT_EQ(linesBefore, AuditLines().size());
}
