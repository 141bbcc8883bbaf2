/*
 * Serves one file of an embedded folder for a REST route. It checks the method, turns the route's
 * first capture group into the lookup path, guesses the MIME type from that path and sends the
 * bytes back through the host. Any host code other than success becomes an exception.
 */
#include "Plugin/ServeEmbeddedFolder.h"

#include "HostAccess/HostServices.h"
#include "HostAccess/PluginContext.h"
#include "VelkarnFramework/Sources/Enumerations.h"
#include "VelkarnFramework/Sources/SystemToolbox.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

namespace
{
// A host that could not take the answer must not look like a success.
void CheckHostCode(Velkarn::ErrorCode code)
{
  if (code != Velkarn::ErrorCode_Success)
  {
    throw Velkarn::VelkarnException(code);
  }
}
}  // namespace

void ServeEmbeddedFile(VelkarnPluginRestOutput* output, const VelkarnPluginHttpRequest* request,
                       Velkarn::EmbeddedResources::DirectoryResourceId folder)
{
  // Its result is not used here; only the call matters.
  VelkarnPlugins::GetGlobalContext();

  if (request->method != VelkarnPluginHttpMethod_Get)
  {
    CheckHostCode(VelkarnPlugins::RefuseMethod(output, "GET"));
    return;
  }

  // A route without a capture group leaves groups[0] absent, so it is refused before groups[0] is
  // read.
  if (request->groupsCount < 1 || request->groups == nullptr || request->groups[0] == nullptr)
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_InternalError);
  }

  const std::string path = std::string("/") + request->groups[0];
  const Velkarn::MimeType mime = Velkarn::SystemToolbox::AutodetectMimeType(path);

  std::string content;
  Velkarn::EmbeddedResources::GetDirectoryResource(content, folder, path);

  CheckHostCode(
      VelkarnPlugins::SendAnswer(output, content.data(), content.size(), Velkarn::EnumerationToString(mime)));
}
