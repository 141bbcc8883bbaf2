#include "Host/Sources/ExplorerPage.h"

#include "Host/Logging/HostLog.h"
#include "Host/Sources/HostException.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace VelkarnHost
{
namespace
{
const char* const indexPage_ = R"(<!DOCTYPE html>
<html>
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>Velkarn Explorer</title>
  <link rel="stylesheet" href="libs/jquery.mobile.min.css">
  <script src="libs/jquery.min.js"></script>
  <script src="libs/jquery.mobile.min.js"></script>
</head>
<body>
  <div data-role="page" id="lookup">
    <div data-role="header"><h1>Velkarn Explorer</h1></div>
    <div data-role="content">
      <div id="lookup-result"></div>
    </div>
  </div>
  <script src="plugins.js"></script>
</body>
</html>
)";

struct LibraryFile
{
  const char* uri;
  const char* path;  // below VELKARN_EXPLORER_MODULES
  const char* contentType;
};

const LibraryFile libraries_[] = {
    {"/explorer/libs/jquery.min.js", "/jquery/dist/jquery.min.js", "application/javascript"},
    {"/explorer/libs/jquery.mobile.min.js", "/jquery-mobile/dist/jquery.mobile.min.js",
     "application/javascript"},
    {"/explorer/libs/jquery.mobile.min.css", "/jquery-mobile/dist/jquery.mobile.min.css", "text/css"},
};

// Folders that may hold the libraries, in the order they are tried: the one
// installed beside the executable (<prefix>/share/velkarn-host/explorer, for
// an installed host, where the source tree is gone), then the npm folder of
// the source tree given by the build.
std::vector<std::string> GetLibraryFolders()
{
  std::vector<std::string> folders;
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error)
  {
    folders.push_back(
        (executable.parent_path().parent_path() / "share" / "velkarn-host" / "explorer").string());
  }
  folders.push_back(VELKARN_EXPLORER_MODULES);
  return folders;
}
}  // namespace

bool ServeExplorer(const std::string& uri, const std::string& pluginScripts, RestAnswer& answer)
{
  if (uri == "/explorer" || uri == "/explorer/")
  {
    answer.status = 302;
    answer.headers.emplace_back("Location", "/explorer/index.html");
    return true;
  }
  if (uri == "/explorer/index.html")
  {
    answer.contentType = "text/html; charset=utf-8";
    answer.body = indexPage_;
    return true;
  }
  if (uri == "/explorer/plugins.js")
  {
    answer.contentType = "application/javascript";
    answer.body = pluginScripts;
    return true;
  }
  for (const LibraryFile& library : libraries_)
  {
    if (uri == library.uri)
    {
      for (const std::string& folder : GetLibraryFolders())
      {
        std::ifstream file(folder + library.path, std::ios::binary);
        if (file)
        {
          std::stringstream content;
          content << file.rdbuf();
          answer.contentType = library.contentType;
          answer.body = content.str();
          return true;
        }
      }
      const std::string path = std::string(VELKARN_EXPLORER_MODULES) + library.path;
      LogWarning("The explorer cannot read " + path + " (install the web libraries of Host/Explorer)");
      throw HostException(VelkarnPluginErrorCode_InexistentFile, path);
    }
  }
  return false;
}
}  // namespace VelkarnHost
