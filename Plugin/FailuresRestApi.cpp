#include "Plugin/FailuresRestApi.h"

#include "HostAccess/HostServices.h"
#include "HostAccess/RestAnswers.h"
#include "Plugin/SynchronizationWorkers.h"

void ServeFailures(VelkarnPluginRestOutput* output, const std::string&,
                   const VelkarnPluginHttpRequest* request)
{
  if (request->method != VelkarnPluginHttpMethod_Get)
  {
    VelkarnPlugins::AnswerMethodNotAllowed(output, "GET");
    return;
  }

  Json::Value answer;
  recentFailures_.Format(answer);
  VelkarnPlugins::AnswerJson(answer, output);
}
