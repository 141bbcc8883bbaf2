#pragma once

#include "Sdk/VelkarnPluginSdk.h"

#include <json/value.h>

#include <cstdint>
#include <string>

namespace VelkarnPlugins
{
// Answer helpers for REST handlers. Each throws ErrorCode_BadSequenceOfCalls
// without a host context.

// The styled (indented, multi-line) JSON text of "value", "application/json".
void AnswerJson(const Json::Value& value, VelkarnPluginRestOutput* output);

void AnswerString(const std::string& answer, const char* mimeType, VelkarnPluginRestOutput* output);

// "value" as JSON with that status (e.g. a refusal with its reason); a host
// that cannot send a body with a status sends the status alone.
void AnswerJsonWithStatus(uint16_t status, const Json::Value& value, VelkarnPluginRestOutput* output);

// A bodiless answer with that status.
void AnswerHttpError(uint16_t httpError, VelkarnPluginRestOutput* output);

// 405 naming the allowed methods (comma-separated).
void AnswerMethodNotAllowed(VelkarnPluginRestOutput* output, const char* allowedMethods);
}  // namespace VelkarnPlugins
