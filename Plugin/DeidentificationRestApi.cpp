/*
 * Implements the de-identification REST routes: the settings GET and POST, and the key import or
 * creation. Each POST parses its body as a JSON object and refuses unknown members. It then
 * changes the configuration only while holding PluginConfiguration::Lock. Audit logging and the
 * answer come after the lock is released. Failures are answered 400 with one sentence, except a
 * refused save, whose exception propagates after the configuration is restored.
 */
#include "Plugin/DeidentificationRestApi.h"

#include "HostAccess/RestAnswers.h"
#include "Plugin/AuditTrail.h"
#include "Plugin/ConfigurationRestApi.h"
#include "Plugin/DeidentificationKey.h"
#include "Plugin/DeidentificationSettings.h"
#include "Plugin/PluginConfiguration.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <json/value.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
const char* const MEMBER_KEY = "Key";
const char* const MEMBER_NEW = "New";

// What the settings' POST reads; any other member is refused, so that a
// misspelt "Enabled" is not taken for "leave it as it is".
const char* const SETTINGS_MEMBERS[] = {"Enabled", "Options", "SendPossiblyBurnedIn",
                                        ACKNOWLEDGE_NO_IDENTIFIABLE_COPY};

std::string Quote(const std::string& text)
{
  return "\"" + text + "\"";
}

// The request's body as a JSON object; false, the request answered 400,
// when it is not one.
bool ReadBody(Json::Value& body, VelkarnPluginRestOutput* output, const VelkarnPluginHttpRequest* request)
{
  // ParseBody signals a bad body by raising. Its details, when present, become the 400 sentence.
  try
  {
    ParseBody(body, request);
    return true;
  }
  catch (const Velkarn::VelkarnException& e)
  {
    AnswerBadRequest(output, e.HasDetails() ? std::string(e.GetDetails())
                                            : std::string("The request body must be a JSON object"));
    return false;
  }
}

// The first member of "body" not in "known", or empty.
template <size_t Count>
std::string FindUnknownMember(const Json::Value& body, const char* const (&known)[Count])
{
  // Returns the first name outside "known" in the order getMemberNames yields, so only one unknown
  // member is reported per request.
  for (const std::string& name : body.getMemberNames())
  {
    if (std::find_if(std::begin(known), std::end(known), [&name](const char* k) { return name == k; }) ==
        std::end(known))
    {
      return name;
    }
  }
  return "";
}

Json::Value Describe(const DeidentificationSettings& settings, const std::string& key)
{
  Json::Value answer = SerializeDeidentificationSettings(settings);
  // Without a key the fingerprint is null rather than the fingerprint of an empty string.
  answer["KeyFingerprint"] = key.empty() ? Json::Value() : Json::Value(ComputeKeyFingerprint(key));
  answer["KnownOptions"] = Json::Value(Json::arrayValue);
  for (const std::string& name : GetDeidentificationOptionNames())
  {
    answer["KnownOptions"].append(name);
  }
  answer["Available"] = true;
  return answer;
}

// What the audit line says was set: " Enabled=true Options=A,B ...".
std::string DescribeForAudit(const Json::Value& body, const DeidentificationSettings& settings)
{
  std::string text;
  if (body.isMember("Enabled"))
  {
    text += std::string(" Enabled=") + (settings.enabled ? "true" : "false");
  }
  if (body.isMember("Options"))
  {
    text += " Options=";
    for (size_t i = 0; i < settings.options.size(); i++)
    {
      text += (i == 0 ? "" : ",") + settings.options[i];
    }
  }
  if (body.isMember("SendPossiblyBurnedIn"))
  {
    text += std::string(" SendPossiblyBurnedIn=") + (settings.sendPossiblyBurnedIn ? "true" : "false");
  }
  if (body.isMember(ACKNOWLEDGE_NO_IDENTIFIABLE_COPY))
  {
    text += std::string(" ") + ACKNOWLEDGE_NO_IDENTIFIABLE_COPY + "=true";
  }
  return text;
}

void GetSettings(VelkarnPluginRestOutput* output)
{
  // Reads a settings snapshot without taking the lock, since GET changes nothing.
  const std::shared_ptr<const SynchronizationSettings> settings = PluginConfiguration::GetSettings();
  VelkarnPlugins::AnswerJson(Describe(settings->deidentification, settings->deidentificationKey), output);
}

void PostSettings(VelkarnPluginRestOutput* output, const VelkarnPluginHttpRequest* request)
{
  Json::Value body;
  if (!ReadBody(body, output, request))
  {
    return;
  }

  const std::string unknown = FindUnknownMember(body, SETTINGS_MEMBERS);
  if (!unknown.empty())
  {
    AnswerBadRequest(output, Quote(unknown.substr(0, 64)) + " is not a de-identification setting");
    return;
  }

  // The acknowledgement may be absent or a boolean; any other type is refused before the lock is
  // taken.
  const Json::Value acknowledgement = body.get(ACKNOWLEDGE_NO_IDENTIFIABLE_COPY, Json::Value());
  if (!acknowledgement.isNull() && !acknowledgement.isBool())
  {
    AnswerBadRequest(output, Quote(ACKNOWLEDGE_NO_IDENTIFIABLE_COPY) + " must be true or false");
    return;
  }
  const bool acknowledged = acknowledgement.isBool() && acknowledgement.asBool();

  std::string refusal;
  std::string madeKey;  // the fingerprint of a key made on the way
  DeidentificationSettings result;
  std::string key;

  {
    // The lock covers everything from reading the current settings through the save, so a
    // concurrent POST cannot interleave its changes.
    PluginConfiguration::Lock lock;
    PluginConfiguration& configuration = lock.GetConfiguration();

    const DeidentificationSettings current = configuration.GetDeidentification();
    result = current;
    // If parsing fails, its sentence is already in "refusal". Deletion is passed as both its
    // before and after value because this request does not change it. For example, with deletion
    // on, turning de-identification from off to on without the acknowledgement is refused, while
    // re-sending "Enabled": true when it is already on passes.
    if (ReadDeidentificationSettings(result, refusal, body) && !acknowledged &&
        NeedsNoIdentifiableCopyAcknowledgement(configuration.IsAutomatedDeletion(), current.enabled,
                                               configuration.IsAutomatedDeletion(), result.enabled))
    {
      refusal = NO_IDENTIFIABLE_COPY_REFUSAL;
    }

    if (refusal.empty())
    {
      // The key is made before the memento is taken, so restoring after a failed save keeps the
      // new key.
      if (result.enabled && configuration.GetDeidentificationKey().empty())
      {
        configuration.ReplaceDeidentificationKey(MakeDeidentificationKey());
        madeKey = ComputeKeyFingerprint(configuration.GetDeidentificationKey());
      }

      PluginConfiguration::Memento before;
      configuration.Remember(before);
      configuration.SetDeidentification(result);
      // If the save raises, the in-memory settings return to the memento and the exception
      // propagates out of the handler, leaving the request unanswered here.
      try
      {
        configuration.SaveToGlobalProperty();
      }
      catch (...)
      {
        configuration.Restore(before, false);
        throw;
      }
    }
    // The key is read while still under the lock so that the answer's fingerprint matches the
    // saved state.
    key = configuration.GetDeidentificationKey();
  }

  // Refusals are answered only after the lock is released.
  if (!refusal.empty())
  {
    AnswerBadRequest(output, refusal);
    return;
  }

  LogAdministration("deidentification" + DescribeForAudit(body, result) +
                        (madeKey.empty() ? std::string() : ", key made with fingerprint " + madeKey),
                    request, DescribeActiveDestinationForAudit());
  VelkarnPlugins::AnswerJson(Describe(result, key), output);
}
}  // namespace

// Dispatches by method: GET and POST are handled, and anything else is answered 405.
void ServeDeidentification(VelkarnPluginRestOutput* output, const std::string&,
                           const VelkarnPluginHttpRequest* request)
{
  switch (request->method)
  {
    case VelkarnPluginHttpMethod_Get:
      GetSettings(output);
      break;

    case VelkarnPluginHttpMethod_Post:
      PostSettings(output, request);
      break;

    default:
      VelkarnPlugins::AnswerMethodNotAllowed(output, "GET,POST");
      break;
  }
}

void ServeDeidentificationKey(VelkarnPluginRestOutput* output, const std::string&,
                              const VelkarnPluginHttpRequest* request)
{
  if (request->method != VelkarnPluginHttpMethod_Post)
  {
    VelkarnPlugins::AnswerMethodNotAllowed(output, "POST");
    return;
  }

  Json::Value body;
  if (!ReadBody(body, output, request))
  {
    return;
  }

  // The key route accepts only "Key" and "New".
  const char* const known[] = {MEMBER_KEY, MEMBER_NEW};
  const std::string unknown = FindUnknownMember(body, known);
  const bool isNew = body.isMember(MEMBER_NEW);
  const bool isImport = body.isMember(MEMBER_KEY);
  const std::string usage = "Give either \"Key\" (the Base64 text of 32 bytes) or \"New\": true";

  if (!unknown.empty())
  {
    AnswerBadRequest(output, Quote(unknown.substr(0, 64)) + " is not understood here. " + usage);
    return;
  }
  // Exactly one of the two members must be given, and "New" must be the boolean true. For example,
  // {"New": false}, {} and {"Key": "...", "New": true} are each answered with the usage sentence.
  if (isNew == isImport || (isNew && !(body[MEMBER_NEW].isBool() && body[MEMBER_NEW].asBool())))
  {
    AnswerBadRequest(output, usage);
    return;
  }

  std::string key;
  if (isNew)
  {
    // The new key is made outside the lock; only the replacement itself is done under it.
    key = MakeDeidentificationKey();
  }
  else if (!body[MEMBER_KEY].isString() || !DecodeDeidentificationKey(key, body[MEMBER_KEY].asString()))
  {
    // The refusal never quotes what was sent: it may be a real key mistyped.
    AnswerBadRequest(output, "\"Key\" must be the Base64 text of exactly 32 bytes");
    return;
  }

  {
    // The scope ends right after the replacement, so logging and answering happen without the
    // lock.
    PluginConfiguration::Lock lock;
    lock.GetConfiguration().ReplaceDeidentificationKey(key);
  }

  const std::string fingerprint = ComputeKeyFingerprint(key);
  LogAdministration(std::string("deidentification key ") + (isNew ? "made" : "imported") +
                        " with fingerprint " + fingerprint,
                    request, DescribeActiveDestinationForAudit());

  Json::Value answer(Json::objectValue);
  // Only a newly made key is returned, in Base64. An imported key is never echoed, since the
  // caller already has it.
  if (isNew)
  {
    answer["Key"] = EncodeDeidentificationKey(key);
  }
  answer["KeyFingerprint"] = fingerprint;
  VelkarnPlugins::AnswerJson(answer, output);
}
