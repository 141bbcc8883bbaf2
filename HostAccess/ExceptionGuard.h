#pragma once

#include "HostAccess/ErrorCodes.h"
#include "Sdk/VelkarnPluginSdk.h"
#include "VelkarnFramework/Sources/Logging.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <boost/lexical_cast.hpp>

namespace VelkarnPlugins
{
// What RunGuarded logs, as one error line, when the action throws; a null
// text logs nothing for that kind of exception.
struct GuardTexts
{
  const char* onVelkarnException = nullptr;  // followed by the exception's own text
  const char* onOtherException = nullptr;    // alone: other exceptions say nothing reliable
};

// Runs "action" and turns every exception it throws into a code of the
// plug-in interface, so that none ever reaches the host or ends a thread: a
// VelkarnException gives its own code, boost::bad_lexical_cast (a number that
// does not parse) ErrorCode_BadFileFormat, anything else
// ErrorCode_PluginEngine. ErrorCode_Success when it returns normally.
template <typename Action>
VelkarnPluginErrorCode RunGuarded(Action&& action, const GuardTexts& texts = {})
{
  try
  {
    action();
    return VelkarnPluginErrorCode_Success;
  }
  catch (const Velkarn::VelkarnException& e)
  {
    if (texts.onVelkarnException != nullptr)
    {
      LOG(ERROR) << texts.onVelkarnException << e.What();
    }
    return ToPluginErrorCode(e.GetErrorCode());
  }
  catch (const boost::bad_lexical_cast&)
  {
    if (texts.onOtherException != nullptr)
    {
      LOG(ERROR) << texts.onOtherException;
    }
    return VelkarnPluginErrorCode_BadFileFormat;
  }
  catch (...)
  {
    if (texts.onOtherException != nullptr)
    {
      LOG(ERROR) << texts.onOtherException;
    }
    return VelkarnPluginErrorCode_PluginEngine;
  }
}
}  // namespace VelkarnPlugins
