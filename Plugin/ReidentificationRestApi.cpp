/*
 * Serves the reidentify request. The body is checked into a list of UIDs. Then, for every instance
 * the host holds, the Study Instance UID its study is sent with is computed, and each asked UID is
 * looked up in the resulting map. The deidentifier and key come from the current settings
 * snapshot, and without a deidentifier the request is refused. Each completed lookup ends with one
 * audit line built by DescribeForAudit.
 */
#include "Plugin/ReidentificationRestApi.h"

#include "Deidentification/Sources/Pseudonyms.h"
#include "HostAccess/RestAnswers.h"
#include "HostAccess/RestApi.h"
#include "Plugin/AuditTrail.h"
#include "Plugin/ConfigurationRestApi.h"
#include "Plugin/DeidentificationKey.h"
#include "Plugin/DeidentifierFactory.h"
#include "Plugin/PluginConfiguration.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <json/value.h>

#include <map>
#include <string>
#include <vector>

namespace
{
const char* const MEMBER_UIDS = "StudyInstanceUIDs";
// The upper bound on UID length in bytes, which IsUid and the error message share.
const size_t MAX_UID_BYTES = 64;
// How many asked UIDs the audit line names before it summarises the rest.
const size_t AUDITED_UIDS = 10;

// The main tags of a local study that the answer names.
const char* const STUDY_TAGS[] = {"StudyInstanceUID", "PatientID",        "PatientName",
                                  "StudyDate",        "StudyDescription", "AccessionNumber"};

bool IsUid(const std::string& text)
{
  // For example "1.2.840.10008" passes, while "", "1.2a" or any 65-character string fails.
  if (text.empty() || text.size() > MAX_UID_BYTES)
  {
    return false;
  }
  for (const char c : text)
  {
    if (!((c >= '0' && c <= '9') || c == '.'))
    {
      return false;
    }
  }
  return true;
}

// The asked UIDs; false with the request answered 400 when the body is not
// {"StudyInstanceUIDs": [UIDs]}.
bool ReadRequest(std::vector<std::string>& uids, VelkarnPluginRestOutput* output,
                 const VelkarnPluginHttpRequest* request)
{
  Json::Value body;
  try
  {
    ParseBody(body, request);
  }
  catch (const Velkarn::VelkarnException& e)
  {
    // The exception's details are shown when it has any; otherwise the client gets a generic
    // sentence.
    AnswerBadRequest(output, e.HasDetails() ? std::string(e.GetDetails())
                                            : std::string("The request body must be a JSON object"));
    return false;
  }

  const std::string usage = std::string("Give {\"") + MEMBER_UIDS +
                            "\": [pseudonymised Study Instance UIDs]}, 1 to " +
                            std::to_string(MAX_REIDENTIFIED_STUDIES) + " of them";
  // Any member other than the UID list is refused before the list is looked at. Its name is cut to
  // 64 bytes, so the echoed message stays short.
  for (const std::string& name : body.getMemberNames())
  {
    if (name != MEMBER_UIDS)
    {
      AnswerBadRequest(output, "\"" + name.substr(0, 64) + "\" is not understood here. " + usage);
      return false;
    }
  }
  const Json::Value& list = body[MEMBER_UIDS];
  // A missing member reads as null and fails isArray(), so it gets the same usage text as a list
  // that is empty or too long.
  if (!list.isArray() || list.empty() || list.size() > MAX_REIDENTIFIED_STUDIES)
  {
    AnswerBadRequest(output, usage);
    return false;
  }
  for (const Json::Value& item : list)
  {
    // One bad item refuses the whole request, even though the earlier items are already in "uids";
    // the caller returns without using them.
    if (!item.isString() || !IsUid(item.asString()))
    {
      AnswerBadRequest(output, "Each of \"" + std::string(MEMBER_UIDS) +
                                   "\" must be a UID: digits and dots, at most 64 of them");
      return false;
    }
    uids.push_back(item.asString());
  }
  return true;
}

struct LocalStudy
{
  Json::Value description{Json::objectValue};  // STUDY_TAGS and "ID"
  uint64_t instances = 0;
};

// Every local study by the Study Instance UID it is sent with.
std::map<std::string, LocalStudy> FindLocalStudies(const Deidentification::Deidentifier& deidentifier)
{
  const bool retainUids = deidentifier.GetSettings().retainUids;
  // The sent UID is cached per original, so MapUid runs once per study however many instances the
  // study has.
  std::map<std::string, std::string> sentByOriginal;  // one keyed hash per study
  std::map<std::string, LocalStudy> studies;

  Json::Value ids;
  // When the instance list cannot be had, the map comes back empty: every asked UID is then
  // answered as not found, and StudiesSearched is 0.
  if (!VelkarnPlugins::RestApiGet(ids, "/instances", false) || !ids.isArray())
  {
    return studies;
  }
  for (const Json::Value& id : ids)
  {
    Json::Value instance;
    if (!id.isString() || !VelkarnPlugins::RestApiGet(instance, "/instances/" + id.asString(), false) ||
        !instance.isObject())
    {
      continue;  // Deleted meanwhile
    }
    const Json::Value& tags = instance["MainDicomTags"];
    const std::string original = Deidentification::TrimValue(tags.get("StudyInstanceUID", "").asString());
    if (original.empty())
    {
      continue;
    }
    auto sent = sentByOriginal.find(original);
    if (sent == sentByOriginal.end())
    {
      // With RetainUids the study is sent under its own UID, so that UID is the key.
      sent = sentByOriginal.emplace(original, retainUids ? original : deidentifier.MapUid(original)).first;
    }
    LocalStudy& study = studies[sent->second];
    // Post-increment means that the first instance of a study sees 0 and fills the description,
    // while later instances only count. A study of 3 instances ends with Instances 3 and the tags
    // of the first instance walked.
    if (study.instances++ == 0)
    {
      for (const char* tag : STUDY_TAGS)
      {
        study.description[tag] = Deidentification::TrimValue(tags.get(tag, "").asString());
      }
      // The map key is the sent UID, while the description keeps the original one, so the answer
      // shows both.
      study.description["StudyInstanceUID"] = original;
      study.description["ID"] = instance.get("ParentStudy", "").asString();
    }
  }
  return studies;
}

std::string DescribeForAudit(const std::vector<std::string>& uids, size_t found)
{
  std::string text = "deidentification reidentify of " + std::to_string(uids.size()) + " study UID" +
                     (uids.size() == 1 ? "" : "s") + " (";
  // For example, 12 UIDs with 3 found give "deidentification reidentify of 12 study UIDs (the
  // first ten, space-separated, and 2 more), 3 found".
  for (size_t i = 0; i < uids.size() && i < AUDITED_UIDS; i++)
  {
    text += (i == 0 ? "" : " ") + uids[i];
  }
  if (uids.size() > AUDITED_UIDS)
  {
    text += " and " + std::to_string(uids.size() - AUDITED_UIDS) + " more";
  }
  return text + "), " + std::to_string(found) + " found";
}
}  // namespace

void ServeReidentification(VelkarnPluginRestOutput* output, const std::string&,
                           const VelkarnPluginHttpRequest* request)
{
  if (request->method != VelkarnPluginHttpMethod_Post)
  {
    VelkarnPlugins::AnswerMethodNotAllowed(output, "POST");
    return;
  }

  std::vector<std::string> uids;
  if (!ReadRequest(uids, output, request))
  {
    return;
  }

  const std::shared_ptr<const SynchronizationSettings> settings = PluginConfiguration::GetSettings();
  const std::shared_ptr<const Deidentification::Deidentifier> deidentifier = GetOrMakeDeidentifier(*settings);
  // Without a deidentifier no UID can be recomputed, so the request gets 409 before the host is
  // walked.
  if (deidentifier == nullptr)
  {
    Json::Value refusal(Json::objectValue);
    refusal["HttpStatus"] = 409;
    refusal["Message"] = "There is no de-identification key here: no pseudonym can be traced back";
    VelkarnPlugins::AnswerJsonWithStatus(409, refusal, output);
    return;
  }

  const std::map<std::string, LocalStudy> studies = FindLocalStudies(*deidentifier);

  Json::Value answer(Json::objectValue);
  answer["Studies"] = Json::Value(Json::arrayValue);
  size_t found = 0;
  for (const std::string& uid : uids)
  {
    Json::Value item(Json::objectValue);
    item["StudyInstanceUID"] = uid;
    // Each asked UID gets its own item in the order of the request, duplicates included.
    const auto study = studies.find(uid);
    item["Found"] = (study != studies.end());
    if (study != studies.end())
    {
      found++;
      item["Local"] = study->second.description;
      item["Local"]["Instances"] = Json::UInt64(study->second.instances);
    }
    answer["Studies"].append(item);
  }
  // StudiesSearched counts the distinct sent UIDs found locally, not instances.
  answer["StudiesSearched"] = Json::UInt64(studies.size());
  answer["KeyFingerprint"] = ComputeKeyFingerprint(settings->deidentificationKey);

  // The audit line is written only after the lookup. It names the UIDs asked and how many were
  // found, never the local identities.
  LogAdministration(DescribeForAudit(uids, found), request, DescribeActiveDestinationForAudit());
  VelkarnPlugins::AnswerJson(answer, output);
}
