#include "Plugin/ConfigurationRestApi.h"

#include "HostAccess/HostServices.h"
#include "HostAccess/JsonText.h"
#include "HostAccess/RestAnswers.h"
#include "HostAccess/VelkarnConfiguration.h"
#include "Plugin/AuditTrail.h"
#include "Plugin/DeidentificationSettings.h"
#include "Plugin/DestinationsRegistry.h"
#include "Plugin/PluginConfiguration.h"
#include "Plugin/ProvisionedConfiguration.h"
#include "Plugin/SynchronizationActivity.h"
#include "Plugin/SynchronizationWorkers.h"
#include "Plugin/UtcTime.h"
#include "Plugin/VerificationProgress.h"
#include "VelkarnFramework/Sources/SerializationToolbox.h"
#include "VelkarnFramework/Sources/SystemToolbox.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
const char* const OPTION_AUTOMATED_ROUTING = "AutomatedRouting";
const char* const OPTION_AUTOMATED_DELETION = "AutomatedDeletion";
const char* const OPTION_AUTOMATED_RECOVERY = "AutomatedRecovery";

const char* const STATE_RETRYING = "retrying";

// Bounds on what a client may hand to the API, far above any real form (a
// URL, credentials, a service-account key file, a client certificate with its
// chain and key, a few KiB each): a hostile request must not make the plug-in
// parse megabytes, nor keep and store a huge value (the configuration
// document holds the credentials twice, and every request to the destination
// carries them).
const uint32_t MAX_BODY_SIZE = 1024 * 1024;
const size_t MAX_PARAMETER_SIZE = 16 * 1024;

// True when a member name or a text value of the object is longer than
// MAX_PARAMETER_SIZE bytes. Only the top level is looked at: no handler reads
// deeper, and the body size bounds the rest.
bool HasOversizedParameter(const Json::Value& body)
{
  for (Json::Value::const_iterator member = body.begin(); member != body.end(); ++member)
  {
    if (member.name().size() > MAX_PARAMETER_SIZE ||
        (member->isString() && member->asString().size() > MAX_PARAMETER_SIZE))
    {
      return true;
    }
  }

  return false;
}

// Saves the configuration, or puts back the state of "before" and raises the
// save's error: the answer and the running state must agree (a change that
// the caller is told failed must not stay live until the next restart).
// Requires the lock.
void SaveOrRestore(PluginConfiguration& configuration, const PluginConfiguration::Memento& before,
                   bool restoreServer)
{
  try
  {
    configuration.SaveToGlobalProperty();
  }
  catch (...)
  {
    configuration.Restore(before, restoreServer);
    throw;
  }
}

// One optional Boolean option of an options request.
struct OptionRequest
{
  bool present = false;
  bool value = false;

  OptionRequest(const Json::Value& body, const char* name)
      : present(body.isMember(name)), value(present && Velkarn::SerializationToolbox::ReadBoolean(body, name))
  {
  }

  // " <name>=<value>" for the audit trail, or nothing when absent.
  std::string Describe(const char* name) const
  {
    return present ? std::string(" ") + name + (value ? "=true" : "=false") : std::string();
  }
};

// Refuses any method but "method"; true when the request may proceed.
bool CheckMethod(VelkarnPluginRestOutput* output, const VelkarnPluginHttpRequest* request,
                 VelkarnPluginHttpMethod method, const char* name)
{
  if (request->method == method)
  {
    return true;
  }

  VelkarnPlugins::AnswerMethodNotAllowed(output, name);
  return false;
}

bool IsGet(VelkarnPluginRestOutput* output, const VelkarnPluginHttpRequest* request)
{
  return CheckMethod(output, request, VelkarnPluginHttpMethod_Get, "GET");
}

bool IsPost(VelkarnPluginRestOutput* output, const VelkarnPluginHttpRequest* request)
{
  return CheckMethod(output, request, VelkarnPluginHttpMethod_Post, "POST");
}

// While the server's configuration file sets the destination and the
// options, a request to change them is refused with 409 and the reason: the
// next start would undo it anyway. True when refused.
bool RefuseWhenProvisioned(VelkarnPluginRestOutput* output)
{
  if (!PluginConfiguration::GetSettings()->provisioned)
  {
    return false;
  }

  Json::Value answer(Json::objectValue);
  answer["HttpStatus"] = 409;
  answer["Message"] = std::string("The destination and the options are set by the section \"") +
                      PROVISIONING_SECTION +
                      "\" of the server's configuration file: change them there, then restart the server";
  VelkarnPlugins::AnswerJsonWithStatus(409, answer, output);
  return true;
}

void AnswerOk(VelkarnPluginRestOutput* output)
{
  VelkarnPlugins::AnswerString("ok", "text/plain", output);
}

const char* GetParameterTypeName(DestinationParameterType type)
{
  switch (type)
  {
    case DestinationParameterType_Text:
      return "text";
    case DestinationParameterType_Password:
      return "password";
    case DestinationParameterType_Choice:
      return "choice";
    default:
      throw Velkarn::VelkarnException(Velkarn::ErrorCode_ParameterOutOfRange);
  }
}

Json::Value DescribeDestination(const std::string& key, const IDestinationConfigurator& configurator)
{
  std::vector<DestinationParameter> parameters;
  configurator.ListParameters(parameters);

  Json::Value destination(Json::objectValue);
  destination["key"] = key;
  destination["description"] = configurator.GetDescription();
  destination["primary"] = configurator.IsPrimary();
  destination["parameters"] = Json::Value(Json::arrayValue);

  for (const DestinationParameter& parameter : parameters)
  {
    Json::Value item(Json::objectValue);
    item["key"] = parameter.GetKey();
    item["name"] = parameter.GetName();
    item["placeholder"] = parameter.GetPlaceholder();
    item["type"] = GetParameterTypeName(parameter.GetType());

    // Only where they apply, so that the fields of the older kinds keep
    // their four members.
    for (const auto& choice : parameter.GetChoices())
    {
      Json::Value entry(Json::objectValue);
      entry["value"] = choice.first;
      entry["name"] = choice.second;
      item["choices"].append(entry);
    }
    if (!parameter.GetShownWhenKey().empty())
    {
      item["shownWhen"]["key"] = parameter.GetShownWhenKey();
      item["shownWhen"]["value"] = parameter.GetShownWhenValue();
    }
    if (parameter.IsOptional())
    {
      item["optional"] = true;
    }

    destination["parameters"].append(item);
  }

  return destination;
}

// True when the host configuration names a certificates file that can be read.
bool HasCertificates()
{
  VelkarnPlugins::VelkarnConfiguration configuration;

  std::string path;
  if (!configuration.LookupStringValue(path, "HttpsCACertificates"))
  {
    return false;
  }

  try
  {
    std::string content;
    Velkarn::SystemToolbox::ReadFile(content, path, true);
    return true;
  }
  catch (const Velkarn::VelkarnException&)
  {
    return false;  // The reason is in the log
  }
}
}  // namespace

void AnswerBadRequest(VelkarnPluginRestOutput* output, const std::string& sentence)
{
  Json::Value answer(Json::objectValue);
  answer["HttpStatus"] = 400;
  answer["Message"] = sentence;
  VelkarnPlugins::AnswerJsonWithStatus(400, answer, output);
}

void ParseBody(Json::Value& target, const VelkarnPluginHttpRequest* request)
{
  // Same refusal as a malformed body; the details name the limit, never the
  // value (it may be a password).
  if (request->bodySize > MAX_BODY_SIZE)
  {
    throw Velkarn::VelkarnException(
        Velkarn::ErrorCode_NetworkProtocol,
        "The request body is larger than " + std::to_string(MAX_BODY_SIZE) + " bytes", true);
  }

  Json::Value body;
  if (request->body == nullptr || !VelkarnPlugins::JsonText::Parse(body, request->body, request->bodySize) ||
      body.type() != Json::objectValue)
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_NetworkProtocol);
  }

  if (HasOversizedParameter(body))
  {
    throw Velkarn::VelkarnException(
        Velkarn::ErrorCode_NetworkProtocol,
        "A member of the request is longer than " + std::to_string(MAX_PARAMETER_SIZE) + " bytes", true);
  }

  target.swap(body);
}

bool ExtractConfiguration(ServerConfiguration& server, std::string& error,
                          const VelkarnPluginHttpRequest* request)
{
  Json::Value body;
  ParseBody(body, request);

  std::map<std::string, std::string> parameters;
  for (const std::string& name : body.getMemberNames())
  {
    const Json::Value& value = body[name];
    if (value.type() != Json::stringValue)
    {
      throw Velkarn::VelkarnException(Velkarn::ErrorCode_NetworkProtocol);
    }

    parameters[name] = value.asString();
  }

  DestinationsRegistry::Lock lock;
  return lock.GetRegistry().Configure(server, error, parameters);
}

void ServeDestinations(VelkarnPluginRestOutput* output, const std::string&,
                       const VelkarnPluginHttpRequest* request)
{
  if (!IsGet(output, request))
  {
    return;
  }

  Json::Value answer(Json::arrayValue);

  {
    DestinationsRegistry::Lock lock;

    std::vector<std::string> keys;
    lock.GetRegistry().ListDestinations(keys);

    for (const std::string& key : keys)
    {
      answer.append(DescribeDestination(key, lock.GetRegistry().GetDestination(key)));
    }
  }

  VelkarnPlugins::AnswerJson(answer, output);
}

void ServeTestConnection(VelkarnPluginRestOutput* output, const std::string&,
                         const VelkarnPluginHttpRequest* request)
{
  if (!IsPost(output, request))
  {
    return;
  }

  ServerConfiguration server;
  std::string error;

  Json::Value answer(Json::objectValue);

  if (ExtractConfiguration(server, error, request))
  {
    const std::unique_ptr<ITransferClient> client = server.CreateClient();
    if (client == nullptr)
    {
      throw Velkarn::VelkarnException(Velkarn::ErrorCode_InternalError);
    }

    const bool success = client->TestConnection();
    answer["success"] = success;

    if (success)
    {
      synchronizationActivity_.RecordTestSuccess();
    }
    else
    {
      const ConnectionTestFailure& failure = client->GetConnectionTestFailure();
      answer["details"] = failure.details;
      synchronizationActivity_.RecordTestFailure(failure.unreachable);
    }
  }
  else
  {
    answer["success"] = false;
    answer["error"] = error;
  }

  VelkarnPlugins::AnswerJson(answer, output);
}

void ServeConnect(VelkarnPluginRestOutput* output, const std::string&,
                  const VelkarnPluginHttpRequest* request)
{
  if (!IsPost(output, request))
  {
    return;
  }
  if (RefuseWhenProvisioned(output))
  {
    return;
  }

  ServerConfiguration server;
  std::string error;

  if (!ExtractConfiguration(server, error, request))
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_ParameterOutOfRange,
                                    "Bad parameters for the remote server: " + error, true);
  }

  {
    // One lock across the change and its save: the stored document always
    // matches a state that existed.
    PluginConfiguration::Lock lock;
    PluginConfiguration::Memento before;
    lock.GetConfiguration().Remember(before);
    lock.GetConfiguration().Connect(server);
    SaveOrRestore(lock.GetConfiguration(), before, true);
  }

  synchronizationActivity_.ForgetFailing();  // What failed concerned the destination before
  LogAdministration("connect", request, DescribeDestinationForAudit(server));
  AnswerOk(output);
}

void ServeDisconnect(VelkarnPluginRestOutput* output, const std::string&,
                     const VelkarnPluginHttpRequest* request)
{
  if (!IsPost(output, request))
  {
    return;
  }
  if (RefuseWhenProvisioned(output))
  {
    return;
  }

  std::string disconnected = "none";

  {
    PluginConfiguration::Lock lock;
    if (lock.GetConfiguration().HasActiveServer())
    {
      disconnected = DescribeDestinationForAudit(lock.GetConfiguration().GetActiveServer());
    }

    PluginConfiguration::Memento before;
    lock.GetConfiguration().Remember(before);
    lock.GetConfiguration().Disconnect();
    SaveOrRestore(lock.GetConfiguration(), before, true);
  }

  synchronizationActivity_.ForgetFailing();
  LogAdministration("disconnect", request, disconnected);
  AnswerOk(output);
}

void ServeSaveOptions(VelkarnPluginRestOutput* output, const std::string&,
                      const VelkarnPluginHttpRequest* request)
{
  if (!IsPost(output, request))
  {
    return;
  }
  if (RefuseWhenProvisioned(output))
  {
    return;
  }

  Json::Value body;
  ParseBody(body, request);

  // Every option is read before any is set: a refused request changes
  // nothing.
  const OptionRequest routing(body, OPTION_AUTOMATED_ROUTING);
  const OptionRequest deletion(body, OPTION_AUTOMATED_DELETION);
  const OptionRequest recovery(body, OPTION_AUTOMATED_RECOVERY);
  const OptionRequest acknowledged(body, ACKNOWLEDGE_NO_IDENTIFIABLE_COPY);

  bool recoveryTurnedOn = false;
  bool refused = false;

  {
    PluginConfiguration::Lock lock;
    PluginConfiguration& configuration = lock.GetConfiguration();

    const bool deidentification = configuration.GetDeidentification().enabled;
    const bool deletionBefore = configuration.IsAutomatedDeletion();
    refused = !acknowledged.value &&
              NeedsNoIdentifiableCopyAcknowledgement(deletionBefore, deidentification,
                                                     deletion.present ? deletion.value : deletionBefore,
                                                     deidentification);
    if (!refused)
    {
      PluginConfiguration::Memento before;
      configuration.Remember(before);

      if (routing.present)
      {
        configuration.SetAutomatedRouting(routing.value);
      }

      if (deletion.present)
      {
        configuration.SetAutomatedDeletion(deletion.value);
      }

      if (recovery.present)
      {
        recoveryTurnedOn = recovery.value && !configuration.IsAutomatedRecovery();
        configuration.SetAutomatedRecovery(recovery.value);
      }

      SaveOrRestore(configuration, before, false);
    }
  }

  if (refused)
  {
    AnswerBadRequest(output, NO_IDENTIFIABLE_COPY_REFUSAL);
    return;
  }

  // Outside the configuration lock (lock order). From now on the instances
  // received are followed in the change log; what came before stays as it
  // is, so that turning the option on uploads no history by surprise.
  if (recoveryTurnedOn)
  {
    deliveryCheckpoint_.MoveToEnd();
  }

  LogAdministration("options" + routing.Describe(OPTION_AUTOMATED_ROUTING) +
                        deletion.Describe(OPTION_AUTOMATED_DELETION) +
                        recovery.Describe(OPTION_AUTOMATED_RECOVERY) +
                        acknowledged.Describe(ACKNOWLEDGE_NO_IDENTIFIABLE_COPY),
                    request, DescribeActiveDestinationForAudit());
  AnswerOk(output);
}

const char* GetSynchronizationState(bool connected, bool automatedRouting,
                                    const SynchronizationActivity::Snapshot& activity)
{
  if (!connected)
  {
    return "disconnected";
  }
  if (activity.IsRetrying())
  {
    return STATE_RETRYING;  // Also while the next attempt is on the wire
  }
  if (activity.inFlight > 0)
  {
    return "sending";  // A replay sends even while paused
  }
  return automatedRouting ? "idle" : "paused";
}

std::string FormatTransferedSizeMB(uint64_t bytes)
{
  char text[64];
  std::snprintf(text, sizeof(text), "%0.1f", static_cast<double>(bytes) / 1048576.0);
  return text;
}

void ServeStatus(VelkarnPluginRestOutput* output, const std::string&, const VelkarnPluginHttpRequest* request)
{
  if (!IsGet(output, request))
  {
    return;
  }

  Json::Value answer(Json::objectValue);

  if (HasCertificates())
  {
    answer["HasCertificates"] = true;
  }

  // One reading of the settings for the whole answer.
  const std::shared_ptr<const SynchronizationSettings> settings = PluginConfiguration::GetSettings();
  const bool connected = settings->HasActiveServer();
  const bool routing = settings->automatedRouting;

  if (connected)
  {
    Velkarn::SerializationToolbox::WriteMapOfStrings(answer, settings->activeServer->GetPublicParameters(),
                                                     "ActiveServer");
  }

  answer[OPTION_AUTOMATED_ROUTING] = routing;
  answer[OPTION_AUTOMATED_DELETION] = settings->automatedDeletion;
  answer[OPTION_AUTOMATED_RECOVERY] = settings->automatedRecovery;
  answer["Provisioned"] = settings->provisioned;

  // Read in the order in which instances move on (queued or taken, in
  // flight, counted), so that an instance moving meanwhile is seen at least
  // once: the engine counts it in its next place before it leaves the last.
  const uint64_t pending = pendingInstances_.CountWaiting();
  const SynchronizationActivity::Snapshot activity = synchronizationActivity_.GetSnapshot();
  const char* state = GetSynchronizationState(connected, routing, activity);
  answer["State"] = state;
  answer["InFlight"] = Json::UInt64(activity.inFlight);
  answer["LastSuccess"] =
      activity.hasLastSuccess ? Json::Value(FormatUtcTime(activity.lastSuccess)) : Json::Value();
  answer["LastError"] = Json::Value();
  if (activity.hasLastError)
  {
    answer["LastError"]["Time"] = FormatUtcTime(activity.lastErrorTime);
    answer["LastError"]["Reason"] = activity.lastErrorReason;
  }
  answer["NextRetry"] =
      std::string(state) == STATE_RETRYING ? Json::Value(FormatUtcTime(activity.nextRetry)) : Json::Value();
  answer["InstancesRefused"] = Json::UInt64(recentFailures_.GetSize());

  answer["InstancesPending"] = Json::UInt64(pending);
  answer["InstancesSuccess"] = Json::UInt64(countSuccess_.load(std::memory_order_relaxed));
  answer["InstancesError"] = Json::UInt64(countErrors_.load(std::memory_order_relaxed));
  answer["InstancesRetrying"] = Json::UInt64(retryingInstances_.load(std::memory_order_relaxed));
  answer["TransferedSizeMB"] = FormatTransferedSizeMB(transferedSize_.load(std::memory_order_relaxed));
  answer["InstancesReceived"] = Json::UInt64(countReceived_.load(std::memory_order_relaxed));
  answer["InstancesDropped"] = Json::UInt64(countDropped_.load(std::memory_order_relaxed));
  answer["InstancesSkipped"] = Json::UInt64(countSkipped_.load(std::memory_order_relaxed));
  answer["BatchesEnded"] = Json::UInt64(batchesEnded_.load(std::memory_order_relaxed));
  answer["InstancesArrivedDisconnected"] =
      Json::UInt64(countArrivedDisconnected_.load(std::memory_order_relaxed));
  answer["InstancesDeidentified"] = Json::UInt64(countDeidentified_.load(std::memory_order_relaxed));
  answer["InstancesDeidentificationRefused"] =
      Json::UInt64(countDeidentificationRefused_.load(std::memory_order_relaxed));

  // The last verification of the delivered instances ("/api/verify")
  const VerificationProgress::Snapshot verification = verificationProgress_.GetSnapshot();
  answer["Verification"] = VerificationProgress::GetStateName(verification.state);
  answer["VerificationFailure"] =
      verification.failure.empty() ? Json::Value() : Json::Value(verification.failure);
  answer["StudiesChecked"] = Json::UInt64(verification.studiesChecked);
  answer["InstancesMissing"] = Json::UInt64(verification.instancesMissing);
  answer["InstancesQueuedAgain"] = Json::UInt64(verification.instancesQueuedAgain);

  VelkarnPlugins::AnswerJson(answer, output);
}
