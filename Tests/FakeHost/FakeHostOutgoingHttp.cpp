/*
 * Builds a fake-host remote-HTTP handler that performs each plug-in request for real through one
 * outgoing client, copying its code, status, headers, body and transport failure into the answer.
 */
#include "Tests/FakeHost/FakeHostOutgoingHttp.h"

#include <memory>

FakeHost::RemoteHttpHandler MakeOutgoingHttpHandler(const VelkarnHost::OutgoingHttpSettings& settings)
{
  // Held by shared pointer so every copy of the returned handler shares this one client and keeps
  // it alive.
  auto client = std::make_shared<VelkarnHost::OutgoingHttpClient>(settings);
  return [client](const FakeHost::RemoteHttpRequest&, const _VelkarnPluginCallRemoteHttp& raw)
  {
    VelkarnHost::OutgoingHttpAnswer answer;
    FakeHost::RemoteHttpAnswer result;
    // The plug-in's raw record goes to the client as is; the plain copy is unused.
    result.code = client->Perform(raw, answer);
    result.status = answer.status;
    result.headers = answer.headers;
    result.body = answer.body;
    result.transportFailure = answer.transportFailure;
    return result;
  };
}
