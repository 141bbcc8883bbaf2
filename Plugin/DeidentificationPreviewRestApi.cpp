/*
 * Serves a read-only preview of de-identification for one stored instance. It validates the
 * identifier from the route, takes one settings snapshot and the de-identifier built from it, and
 * fetches the instance's file from the host. It reads the main attributes before and after
 * applying the de-identifier, then answers them side by side with the settings and the key
 * fingerprint. Refusals use small JSON bodies that carry their own HTTP status.
 */
#include "Plugin/DeidentificationPreviewRestApi.h"

#include "Deidentification/Sources/MainAttributes.h"
#include "HostAccess/RestAnswers.h"
#include "HostAccess/RestApi.h"
#include "Plugin/ConfigurationRestApi.h"
#include "Plugin/DeidentificationKey.h"
#include "Plugin/DeidentificationSettings.h"
#include "Plugin/DeidentifierFactory.h"
#include "Plugin/PluginConfiguration.h"

#include <json/value.h>

#include <string>

namespace
{
// Caps both the accepted identifier and how much of it could reach a host URI.
const size_t MAX_IDENTIFIER_BYTES = 128;

// Host identifiers are hexadecimal groups joined by "-"; anything that could
// change the host URI it is put in ("?", "%", "..") is refused.
bool IsInstanceIdentifier(const std::string& text)
{
  // The check allows ASCII letters, digits, "-" and "_". For example, "ab-12_C" passes, while
  // "a/b", "a?x" and an empty string fail.
  if (text.empty() || text.size() > MAX_IDENTIFIER_BYTES)
  {
    return false;
  }
  for (const char c : text)
  {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_'))
    {
      return false;
    }
  }
  return true;
}

void AnswerRefusal(VelkarnPluginRestOutput* output, uint16_t status, const std::string& sentence)
{
  Json::Value answer(Json::objectValue);
  answer["HttpStatus"] = status;
  answer["Message"] = sentence;
  VelkarnPlugins::AnswerJsonWithStatus(status, answer, output);
}

// An attribute that is absent becomes JSON null, which keeps it apart from one that is present
// with an empty value.
Json::Value ToJson(const Deidentification::MainValue& value)
{
  return value.present ? Json::Value(value.value) : Json::Value();
}
}  // namespace

void ServeDeidentificationPreview(VelkarnPluginRestOutput* output, const std::string&,
                                  const VelkarnPluginHttpRequest* request)
{
  if (request->method != VelkarnPluginHttpMethod_Get)
  {
    VelkarnPlugins::AnswerMethodNotAllowed(output, "GET");
    return;
  }

  // A missing route group yields an empty identifier, which IsInstanceIdentifier refuses, so the
  // request is answered 400.
  const std::string id =
      (request->groupsCount >= 1 && request->groups != nullptr && request->groups[0] != nullptr)
          ? std::string(request->groups[0])
          : std::string();
  if (!IsInstanceIdentifier(id))
  {
    // Only the first 64 characters of the rejected identifier are echoed back.
    AnswerBadRequest(output, "\"" + id.substr(0, 64) +
                                 "\" is not an instance identifier (letters, digits, \"-\" and \"_\")");
    return;
  }

  // One snapshot supplies the options, the de-identifier and the fingerprint, so all parts of the
  // answer describe the same configuration even if it changes meanwhile.
  const std::shared_ptr<const SynchronizationSettings> settings = PluginConfiguration::GetSettings();
  const std::shared_ptr<const Deidentification::Deidentifier> deidentifier = GetOrMakeDeidentifier(*settings);
  // A null de-identifier is answered 409, meaning no key exists yet.
  if (deidentifier == nullptr)
  {
    AnswerRefusal(output, 409,
                  "There is no de-identification key yet: turn de-identification on or import a key first");
    return;
  }

  std::string original;
  // Any failure to fetch the file is answered as an unknown instance (404).
  if (!VelkarnPlugins::RestApiGetString(original, "/instances/" + id + "/file", false))
  {
    AnswerRefusal(output, 404, "No instance " + id + " is stored here");
    return;
  }

  Deidentification::MainValues before;
  Deidentification::MainValues after;
  // The original attributes are read before the buffer is released. If they are unreadable, every
  // "Before" is null but the preview continues.
  const bool readable = Deidentification::ReadMainAttributes(before, original.data(), original.size());
  Deidentification::Result result = deidentifier->Apply(original.data(), original.size());
  original.clear();
  original.shrink_to_fit();  // One instance in memory at a time: the original is no longer needed
  // Output that was not refused must parse back; if it does not, the result is reported as refused
  // with REFUSAL_UNWRITABLE.
  if (!result.IsRefused() &&
      !Deidentification::ReadMainAttributes(after, result.dicom.data(), result.dicom.size()))
  {
    result.refusal = Deidentification::REFUSAL_UNWRITABLE;  // Its own output should always read back
  }

  Json::Value answer = SerializeDeidentificationSettings(settings->deidentification);
  answer["Instance"] = id;
  answer["KeyFingerprint"] = ComputeKeyFingerprint(settings->deidentificationKey);
  answer["Refusal"] = result.IsRefused() ? Json::Value(result.refusal) : Json::Value();
  answer["Attributes"] = Json::Value(Json::arrayValue);
  // One entry is made per main attribute, in MAIN_ATTRIBUTES order, whether or not the instance
  // holds it.
  for (size_t i = 0; i < Deidentification::MAIN_ATTRIBUTE_COUNT; i++)
  {
    Json::Value attribute(Json::objectValue);
    attribute["Keyword"] = Deidentification::MAIN_ATTRIBUTES[i].keyword;
    attribute["Tag"] = Deidentification::FormatTag(Deidentification::MAIN_ATTRIBUTES[i]);
    attribute["Before"] = readable ? ToJson(before[i]) : Json::Value();
    attribute["After"] = result.IsRefused() ? Json::Value() : ToJson(after[i]);
    answer["Attributes"].append(attribute);
  }
  VelkarnPlugins::AnswerJson(answer, output);
}
