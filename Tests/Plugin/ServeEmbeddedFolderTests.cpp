/*
 * Checks ServeEmbeddedFolder, a GET handler that looks up the route's first capture, with a
 * leading slash, in one embedded resource folder and answers its bytes with a MIME type chosen by
 * extension. The fixture registers the library routes before the application's catch-all route, so
 * each request reaches one folder by pattern. Unknown extensions are answered as
 * application/octet-stream after an Info line, and paths that no folder holds give 404 without an
 * error line. Other methods are refused naming GET; a failing host and a route without a capture
 * group surface as error codes.
 */
#include "Plugin/ServeEmbeddedFolder.h"

#include "HostAccess/RestCallbacks.h"
#include "Tests/FakeHost/FakeHostInstall.h"
#include "WebApplication/EmbeddedResources.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Velkarn::EmbeddedResources::DirectoryResourceId;
using Velkarn::EmbeddedResources::DirectoryResourceId_Application;
using Velkarn::EmbeddedResources::DirectoryResourceId_WebLibrary;

// The plug-in's URI root; each pattern below captures the path inside its folder, such as
// "js/vue.min.js" from "/app/js/vue.min.js".
const std::string ROOT = "/plugins/zenbar-cloud";

// Reads a file straight from the embedded resources, as the expected answer.
std::string GetEmbedded(DirectoryResourceId folder, const std::string& path)
{
  std::string content;
  Velkarn::EmbeddedResources::GetDirectoryResource(content, folder, path);
  return content;
}

// The web application's routes, in the plug-in's order: the library folders
// first, so that they win over "/app/(.*)".
class ServeEmbeddedFolderTest : public ::testing::Test
{
protected:
  FakeHost* host_ = nullptr;

  void SetUp() override
  {
    host_ = &InstallFakeHost();
    // The capture keeps the "js/", "css/" or "fonts/" part, so those files sit under these names
    // in the library folder.
    VelkarnPlugins::RegisterRestCallback<ServeEmbeddedFolder<DirectoryResourceId_WebLibrary>>(ROOT +
                                                                                              "/app/(js/.*)");
    VelkarnPlugins::RegisterRestCallback<ServeEmbeddedFolder<DirectoryResourceId_WebLibrary>>(
        ROOT + "/app/(css/.*)");
    VelkarnPlugins::RegisterRestCallback<ServeEmbeddedFolder<DirectoryResourceId_WebLibrary>>(
        ROOT + "/app/(fonts/.*)");
    VelkarnPlugins::RegisterRestCallback<ServeEmbeddedFolder<DirectoryResourceId_Application>>(ROOT +
                                                                                               "/app/(.*)");
    // Drops the lines logged before any request, so the tests count only what requests log.
    host_->ClearLogs();
  }

  FakeHost::RestAnswer Get(const std::string& uriAfterRoot)
  {
    // CallRoute matches the URI against the registered patterns as a request would.
    return host_->CallRoute(VelkarnPluginHttpMethod_Get, ROOT + uriAfterRoot);
  }
};

struct ServedFile
{
  const char* uri;  // after the root URI
  // The folder whose embedded copy the answer must equal.
  DirectoryResourceId folder;
  const char* path;  // in the folder
  const char* mimeType;
  const char* unknownExtension;  // the info line's extension, or nullptr when the type is known
};

TEST_F(ServeEmbeddedFolderTest, AnswersEveryKindOfFileWithItsBytesAndType)
{
  const ServedFile cases[] = {
      {"/app/index.html", DirectoryResourceId_Application, "/index.html", "text/html", nullptr},
      {"/app/app.js", DirectoryResourceId_Application, "/app.js", "application/javascript", nullptr},
      {"/app/dashboard.css", DirectoryResourceId_Application, "/dashboard.css", "text/css", nullptr},
      {"/app/img/ajax-loader.gif", DirectoryResourceId_Application, "/img/ajax-loader.gif", "image/gif",
       nullptr},
      {"/app/img/favicon-194x194.png", DirectoryResourceId_Application, "/img/favicon-194x194.png",
       "image/png", nullptr},
      {"/app/js/vue.min.js", DirectoryResourceId_WebLibrary, "/js/vue.min.js", "application/javascript",
       nullptr},
      {"/app/js/jquery-3.7.1.min.js", DirectoryResourceId_WebLibrary, "/js/jquery-3.7.1.min.js",
       "application/javascript", nullptr},
      {"/app/css/bootstrap.css", DirectoryResourceId_WebLibrary, "/css/bootstrap.css", "text/css", nullptr},
      {"/app/css/bootstrap.css.map", DirectoryResourceId_WebLibrary, "/css/bootstrap.css.map",
       "application/octet-stream", ".map"},
      {"/app/js/bootstrap.js.map", DirectoryResourceId_WebLibrary, "/js/bootstrap.js.map",
       "application/octet-stream", ".map"},
      {"/app/fonts/fontawesome-webfont.woff2", DirectoryResourceId_WebLibrary,
       "/fonts/fontawesome-webfont.woff2", "font/woff2", nullptr},
      {"/app/fonts/fontawesome-webfont.woff", DirectoryResourceId_WebLibrary,
       "/fonts/fontawesome-webfont.woff", "application/x-font-woff", nullptr},
      {"/app/fonts/fontawesome-webfont.svg", DirectoryResourceId_WebLibrary, "/fonts/fontawesome-webfont.svg",
       "image/svg+xml", nullptr},
      {"/app/fonts/fontawesome-webfont.ttf", DirectoryResourceId_WebLibrary, "/fonts/fontawesome-webfont.ttf",
       "application/octet-stream", ".ttf"},
      {"/app/fonts/FontAwesome.otf", DirectoryResourceId_WebLibrary, "/fonts/FontAwesome.otf",
       "application/octet-stream", ".otf"},
  };

  for (const ServedFile& file : cases)
  {
    SCOPED_TRACE(file.uri);
    // Cleared for each file, so the log checks below count only this request.
    host_->ClearLogs();

    const FakeHost::RestAnswer answer = Get(file.uri);

    EXPECT_EQ(200, answer.GetHttpStatus());
    EXPECT_EQ(FakeHost::RestAnswer::Kind_Answer, answer.kind);
    // One answer call, of the ordinary kind.
    EXPECT_EQ(1u, answer.answerCalls);
    EXPECT_EQ(file.mimeType, answer.mimeType);
    const std::string expected = GetEmbedded(file.folder, file.path);
    // Guards against passing with two empty strings when a file is not embedded.
    EXPECT_FALSE(expected.empty());
    // Compared with ==, so a mismatch prints the message instead of both bodies.
    EXPECT_TRUE(answer.body == expected) << "the answer is not the embedded file, byte for byte";

    if (file.unknownExtension == nullptr)
    {
      EXPECT_TRUE(host_->GetLogs().empty());
    }
    else
    {
      ASSERT_EQ(1u, host_->GetLogs().size());
      // The extension is quoted with its dot, as the cases list it.
      EXPECT_TRUE(host_->HasExactLog(
          VelkarnPluginLogSeverity_Info,
          std::string("Unknown MIME type for extension \"") + file.unknownExtension + "\""));
    }
  }
}

TEST_F(ServeEmbeddedFolderTest, PathsThatNoFolderHoldsAreNotFound)
{
  const struct
  {
    const char* uri;
    const char* why;
  } cases[] = {
      {"/app/IMG/ajax-loader.gif", "paths are case-sensitive"},
      {"/app/Index.html", "paths are case-sensitive"},
      {"/app/js/../index.html", "no normalisation: /js/../index.html is looked up in the web-library folder"},
      {"/app/js/index.html", "the application's files are not reachable through the library routes"},
      {"/app/vue.min.js", "the libraries are not reachable through the application route"},
      {"/app/css/bootstrap.min.css", "only the listed library files are embedded"},
      {"/app/index.html/", "a trailing slash is part of the path"},
      {"/app//index.html", "a doubled slash is part of the path"},
      {"/app/img/", "a folder of the table is no file"},
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::string(c.uri) + ": " + c.why);
    const FakeHost::RestAnswer answer = Get(c.uri);
    // The route matched, so the 404 comes from the handler's lookup, not from routing.
    EXPECT_TRUE(answer.routeFound);
    EXPECT_EQ(VelkarnPluginErrorCode_InexistentItem, answer.code);
    EXPECT_EQ(404, answer.GetHttpStatus());
    // Nothing is sent: InexistentItem is returned to the host, which answers 404.
    EXPECT_EQ(0u, answer.answerCalls);
    // A missing file produces no error line.
    EXPECT_EQ(0u, host_->CountLogs(VelkarnPluginLogSeverity_Error, ""));
  }
}

TEST_F(ServeEmbeddedFolderTest, FolderRootIsNotFoundAfterTheInfoLineForTheEmptyExtension)
{
  // "/app/" captures an empty path, whose empty extension is logged by the MIME lookup before the
  // file lookup fails.
  const FakeHost::RestAnswer answer = Get("/app/");

  EXPECT_EQ(VelkarnPluginErrorCode_InexistentItem, answer.code);
  EXPECT_EQ(404, answer.GetHttpStatus());
  EXPECT_EQ(0u, answer.answerCalls);
  ASSERT_EQ(1u, host_->GetLogs().size());
  EXPECT_TRUE(host_->HasExactLog(VelkarnPluginLogSeverity_Info, "Unknown MIME type for extension \"\""));
}

TEST_F(ServeEmbeddedFolderTest, OtherMethodsAreRefusedNamingGetAndNothingElseHappens)
{
  const VelkarnPluginHttpMethod methods[] = {VelkarnPluginHttpMethod_Post, VelkarnPluginHttpMethod_Put,
                                             VelkarnPluginHttpMethod_Delete};
  // A file that no folder holds is refused the same way, since the method is checked first.
  const char* const uris[] = {"/app/index.html", "/app/js/vue.min.js", "/app/no-such-file.txt"};

  for (VelkarnPluginHttpMethod method : methods)
  {
    for (const char* uri : uris)
    {
      SCOPED_TRACE(std::string(uri) + ", method " + std::to_string(method));
      host_->ClearLogs();

      // A body is sent to show that it changes nothing.
      const FakeHost::RestAnswer answer = host_->CallRoute(method, ROOT + uri, "body");

      // The refusal is itself a successful answer call: 405 with "GET" as the allowed method and
      // an empty body.
      EXPECT_EQ(VelkarnPluginErrorCode_Success, answer.code);
      EXPECT_EQ(FakeHost::RestAnswer::Kind_Refused, answer.kind);
      EXPECT_EQ(405, answer.GetHttpStatus());
      EXPECT_EQ("GET", answer.allowedMethods);
      EXPECT_EQ(1u, answer.answerCalls);
      EXPECT_TRUE(answer.body.empty());
      // Refused before the MIME type is looked at: no info line either.
      EXPECT_TRUE(host_->GetLogs().empty());
    }
  }
}

TEST_F(ServeEmbeddedFolderTest, HostFailingToTakeTheAnswerIsNotReportedAsSuccess)
{
  // The host's service for sending an answer fails with NotEnoughMemory.
  host_->FailService(VelkarnPluginService_SendAnswer, VelkarnPluginErrorCode_NotEnoughMemory);

  const FakeHost::RestAnswer answer = Get("/app/index.html");

  // The handler returns the host's code instead of success, and the host turns it into 500.
  EXPECT_EQ(VelkarnPluginErrorCode_NotEnoughMemory, answer.code);
  EXPECT_EQ(500, answer.GetHttpStatus());
}

TEST_F(ServeEmbeddedFolderTest, RouteWithoutCaptureGroupFailsInsteadOfServingARandomPath)
{
  // CallHandler skips the routes, so the handler sees no capture group for the URI and must fail
  // with InternalError without answering.
  const FakeHost::RestAnswer answer = host_->CallHandler(
      VelkarnPlugins::Internals::Protect<ServeEmbeddedFolder<DirectoryResourceId_Application>>,
      VelkarnPluginHttpMethod_Get, ROOT + "/app/index.html", {});

  EXPECT_EQ(VelkarnPluginErrorCode_InternalError, answer.code);
  EXPECT_EQ(0u, answer.answerCalls);
}
}  // namespace
