/*
 * REST handlers over the shared list of recent failures: one serves the list as JSON or CSV, the
 * other queues listed instances again. Both reject a wrong HTTP method before doing anything else.
 * The retry handler validates the body first, then checks for a destination, and queues only when
 * one is connected.
 */
#include "Plugin/FailuresRestApi.h"

#include "HostAccess/HostServices.h"
#include "HostAccess/RestAnswers.h"
#include "HostAccess/RestCallbacks.h"
#include "Plugin/AuditTrail.h"
#include "Plugin/ConfigurationRestApi.h"
#include "Plugin/HistoryRestApi.h"
#include "Plugin/PendingInstance.h"
#include "Plugin/PluginConfiguration.h"
#include "Plugin/SynchronizationWorkers.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <cstring>
#include <vector>

namespace
{
// Whether the request's "Accept" header names CSV.
bool AcceptsCsv(const VelkarnPluginHttpRequest* request)
{
  const char* accept = VelkarnPlugins::FindRequestHeader(request, "accept");
  // A substring search: "text/csv" anywhere in the header selects CSV, even among other types such
  // as "application/json, text/csv", and quality weights are not weighed.
  return accept != nullptr && std::strstr(accept, "text/csv") != nullptr;
}
}  // namespace

void ServeFailures(VelkarnPluginRestOutput* output, const std::string&,
                   const VelkarnPluginHttpRequest* request)
{
  if (request->method != VelkarnPluginHttpMethod_Get)
  {
    VelkarnPlugins::AnswerMethodNotAllowed(output, "GET");
    return;
  }

  if (AcceptsCsv(request))
  {
    VelkarnPlugins::AnswerString(recentFailures_.FormatCsv(), "text/csv; charset=utf-8", output);
    return;
  }

  Json::Value answer;
  recentFailures_.Format(answer);
  VelkarnPlugins::AnswerJson(answer, output);
}

void ServeRetryFailures(VelkarnPluginRestOutput* output, const std::string&,
                        const VelkarnPluginHttpRequest* request)
{
  if (request->method != VelkarnPluginHttpMethod_Post)
  {
    VelkarnPlugins::AnswerMethodNotAllowed(output, "POST");
    return;
  }

  Json::Value parsed;
  ParseBody(parsed, request);
  const Json::Value& body = parsed;  // Read only: a missing member must never be created

  std::vector<std::string> ids;
  // Exactly one member is allowed, so a body with both "All" and "ID" is refused. Only the boolean
  // true matches; the string "true" or the number 1 does not.
  if (body.size() == 1 && body["All"] == Json::Value(true))
  {
    // An empty list gives no ids, so the answer is {"Queued": 0} and an audit line is still
    // written.
    ids = recentFailures_.ListInstanceIds();
  }
  else if (body.size() == 1 && body["ID"].isString() && recentFailures_.Contains(body["ID"].asString()))
  {
    ids.push_back(body["ID"].asString());
  }
  else
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadRequest,
                                    "Expected {\"ID\": <an instance of the failure list>} or {\"All\": true}",
                                    true);
  }

  Json::Value answer(Json::objectValue);
  // The destination is checked only after the body is validated, so a malformed body gets 400 even
  // without a destination.
  if (!PluginConfiguration::GetSettings()->HasActiveServer())
  {
    // Queued now, they would only be dropped.
    answer["Queued"] = 0;
    answer["Message"] = NO_DESTINATION_CONNECTED;
    VelkarnPlugins::AnswerJson(answer, output);
    return;
  }

  for (const std::string& id : ids)
  {
    // The failure rows are not removed here.
    pendingInstances_.Enqueue(new PendingInstance(id, true));
  }

  LogAdministration("retry-failures", request, std::to_string(ids.size()) + " instance(s)");
  answer["Queued"] = Json::UInt64(ids.size());
  VelkarnPlugins::AnswerJson(answer, output);
}
