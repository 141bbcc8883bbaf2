#pragma once

#include "Sdk/VelkarnPluginSdk.h"

#include <string>

namespace VelkarnPlugins
{
// The process-wide host context. Written once, before any route, listener or
// worker thread exists, and read without a lock afterwards.

// Stores the context. Throws ErrorCode_NullPointer for a null context and
// ErrorCode_BadSequenceOfCalls when a context is already stored.
void SetGlobalContext(VelkarnPluginContext* context);

bool HasGlobalContext();

// Throws ErrorCode_BadSequenceOfCalls when no context is stored.
VelkarnPluginContext* GetGlobalContext();

// One line in the host's log at that severity; nothing without a context.
// Never throw.
void LogError(const std::string& message);
void LogWarning(const std::string& message);
void LogInfo(const std::string& message);
}  // namespace VelkarnPlugins
