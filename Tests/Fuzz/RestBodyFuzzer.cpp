// Fuzz target of the request bodies that the configuration API reads:
// "/api/test-connection", "/api/connect" and "/api/options", driven through
// the real, protected handlers with the fake host. The first byte of the
// input chooses the handler, the rest is the body.
//
// Whatever the body, a handler answers exactly once or fails with an error
// code of its own (never the codes of an exception that escaped the plug-in's
// handling), and releases all the memory the host gave it.

#include "HostAccess/RestCallbacks.h"
#include "Plugin/ConfigurationRestApi.h"
#include "Tests/Fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{
struct Handler
{
  const char* uri;
  VelkarnPluginRestCallback callback;
};

const Handler HANDLERS[] = {
    {"/plugins/zenbar-cloud/api/test-connection", VelkarnPlugins::Internals::Protect<ServeTestConnection>},
    {"/plugins/zenbar-cloud/api/connect", VelkarnPlugins::Internals::Protect<ServeConnect>},
    {"/plugins/zenbar-cloud/api/options", VelkarnPlugins::Internals::Protect<ServeSaveOptions>},
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
  {
    return 0;
  }

  FakeHost& host = FuzzSupport::PrepareFakeHost();
  const Handler& handler = HANDLERS[data[0] % (sizeof(HANDLERS) / sizeof(HANDLERS[0]))];
  const std::string body = FuzzSupport::ToText(data + 1, size - 1);

  const FakeHost::RestAnswer answer =
      host.CallHandler(handler.callback, VelkarnPluginHttpMethod_Post, handler.uri, {}, body);

  const std::string where = std::string(handler.uri) + " with body \"" + body + "\"";
  FuzzSupport::Require(answer.code != VelkarnPluginErrorCode_PluginEngine &&
                           answer.code != VelkarnPluginErrorCode_InternalError,
                       where + ": an unexpected exception left the handler");
  if (answer.code == VelkarnPluginErrorCode_Success)
  {
    FuzzSupport::Require(answer.answerCalls == 1, where + ": succeeded without exactly one answer");
  }
  else
  {
    FuzzSupport::Require(answer.answerCalls == 0, where + ": answered, then failed");
  }
  FuzzSupport::CheckHostMemory(host, handler.uri);
  return 0;
}
