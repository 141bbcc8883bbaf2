#include "HostAccess/RestAnswers.h"

#include "HostAccess/HostServices.h"
#include "HostAccess/JsonText.h"

// The answer calls' codes are ignored on purpose: the host refuses an answer
// only when the handler already answered or the client went away, logs it
// itself, and a handler can do nothing more about it.
namespace VelkarnPlugins
{
void AnswerJson(const Json::Value& value, VelkarnPluginRestOutput* output)
{
  const std::string text = JsonText::WriteStyled(value);
  (void)SendAnswer(output, text.data(), text.size(), "application/json");
}

void AnswerJsonWithStatus(uint16_t status, const Json::Value& value, VelkarnPluginRestOutput* output)
{
  const std::string text = JsonText::WriteStyled(value);
  if (SendAnswerWithStatus(output, status, text.data(), text.size(), "application/json") ==
      Velkarn::ErrorCode_UnknownPluginService)
  {
    (void)SendStatus(output, status);
  }
}

void AnswerString(const std::string& answer, const char* mimeType, VelkarnPluginRestOutput* output)
{
  (void)SendAnswer(output, answer.data(), answer.size(), mimeType == nullptr ? "" : mimeType);
}

void AnswerHttpError(uint16_t httpError, VelkarnPluginRestOutput* output)
{
  (void)SendStatus(output, httpError);
}

void AnswerMethodNotAllowed(VelkarnPluginRestOutput* output, const char* allowedMethods)
{
  (void)RefuseMethod(output, allowedMethods == nullptr ? "" : allowedMethods);
}
}  // namespace VelkarnPlugins
