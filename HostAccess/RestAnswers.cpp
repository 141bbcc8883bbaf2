#include "HostAccess/RestAnswers.h"

#include "HostAccess/HostServices.h"
#include "HostAccess/JsonText.h"

namespace VelkarnPlugins
{
void AnswerJson(const Json::Value& value, VelkarnPluginRestOutput* output)
{
  const std::string text = JsonText::WriteStyled(value);
  SendAnswer(output, text.data(), text.size(), "application/json");
}

void AnswerString(const std::string& answer, const char* mimeType, VelkarnPluginRestOutput* output)
{
  SendAnswer(output, answer.data(), answer.size(), mimeType == nullptr ? "" : mimeType);
}

void AnswerHttpError(uint16_t httpError, VelkarnPluginRestOutput* output)
{
  SendStatus(output, httpError);
}

void AnswerMethodNotAllowed(VelkarnPluginRestOutput* output, const char* allowedMethods)
{
  RefuseMethod(output, allowedMethods == nullptr ? "" : allowedMethods);
}
}  // namespace VelkarnPlugins
