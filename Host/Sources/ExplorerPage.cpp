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
// The page holds no inline script or style (its script and style sheet
// follow): its Content-Security-Policy, pagePolicy_, allows the host's own
// files only.
const char* const indexPage_ = R"(<!DOCTYPE html>
<html>
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>Velkarn Explorer</title>
  <link rel="stylesheet" href="page.css">
  <script src="libs/jquery.min.js"></script>
  <script src="page.js"></script>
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

const char* const pagePolicy_ =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "font-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

// What the explorer scripts of plug-ins rely on, written for the page model
// they know: a <div data-role="page"> is shown after "pagebeforeshow" was
// triggered on it (where a script adds its controls), then gets the class
// "ui-page-active" and "pageshow". A link with data-role="button" becomes a
// button (classes "ui-btn", "ui-btn-<data-theme>" and, with a data-icon,
// "ui-btn-icon-left ui-icon-<data-icon>"), also one added later, through
// $.fn.enhanceWithin or the event "create" on its container.
// VelkarnExplorer.ShowPage(selector) shows a page again.
const char* const pageScript_ = R"((function ($) {
  'use strict';

  function EnhanceButtons(container) {
    $(container).find('a[data-role="button"]').addBack('a[data-role="button"]').each(function () {
      var link = $(this);
      if (link.hasClass('ui-btn')) {
        return;
      }
      link.addClass('ui-btn ui-btn-' + (link.attr('data-theme') || 'a'));
      var icon = link.attr('data-icon');
      if (icon) {
        link.addClass('ui-btn-icon-left ui-icon-' + icon);
      }
    });
  }

  $.fn.enhanceWithin = function () {
    return this.each(function () {
      EnhanceButtons(this);
    });
  };

  $(document).on('create', function (event) {
    EnhanceButtons(event.target);
  });

  function ShowPage(selector) {
    var page = $(selector).first();
    $('[data-role="page"]').not(page).removeClass('ui-page-active');
    page.trigger('pagebeforeshow');
    EnhanceButtons(page);
    page.addClass('ui-page-active');
    page.trigger('pageshow');
  }

  window.VelkarnExplorer = { ShowPage: ShowPage };

  // After every script of the page, those of the plug-ins included.
  $(function () {
    ShowPage('[data-role="page"]');
  });
})(jQuery);
)";

const char* const pageStyle_ = R"(body {
  margin: 0;
  font-family: sans-serif;
  background: #f9f9f9;
  color: #333;
}
[data-role="page"] {
  display: none;
}
[data-role="page"].ui-page-active {
  display: block;
}
[data-role="header"] {
  background: #e9e9e9;
  border-bottom: 1px solid #ddd;
  text-align: center;
}
[data-role="header"] h1 {
  margin: 0;
  padding: 0.7em 1em;
  font-size: 1em;
}
[data-role="content"] {
  padding: 1em;
}
.ui-grid-a, .ui-grid-b, .ui-grid-c {
  display: flex;
  margin: 0;
  padding: 0;
  border: 0;
  min-width: 0;
}
.ui-block-a, .ui-block-b, .ui-block-c, .ui-block-d {
  flex: 1 1 0;
  min-width: 0;
  padding: 0 0.25em;
}
.ui-btn {
  display: block;
  margin: 0.5em 0;
  padding: 0.7em 1em;
  border: 1px solid #ddd;
  border-radius: 0.3125em;
  background: #f6f6f6;
  color: #333;
  font-weight: bold;
  text-align: center;
  text-decoration: none;
  box-shadow: 0 1px 3px rgba(0, 0, 0, 0.15);
}
.ui-btn:hover {
  background: #ededed;
}
.ui-btn-b {
  background: #1d1d1d;
  border-color: #1b1b1b;
  color: #fff;
}
.ui-btn-icon-left::before {
  display: inline-block;
  margin-right: 0.5em;
}
.ui-icon-forward::before {
  content: "\2794";
}
.ui-icon-back::before {
  content: "\2190";
}
.ui-icon-arrow-r::before {
  content: "\2192";
}
.ui-icon-arrow-l::before {
  content: "\2190";
}
.ui-icon-home::before {
  content: "\2302";
}
)";

struct LibraryFile
{
  const char* uri;
  const char* path;  // below VELKARN_EXPLORER_MODULES
  const char* contentType;
};

const LibraryFile libraries_[] = {
    {"/explorer/libs/jquery.min.js", "/jquery/dist/jquery.min.js", "application/javascript"},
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
    answer.headers.emplace_back("Content-Security-Policy", pagePolicy_);
    answer.body = indexPage_;
    return true;
  }
  if (uri == "/explorer/page.js")
  {
    answer.contentType = "application/javascript";
    answer.body = pageScript_;
    return true;
  }
  if (uri == "/explorer/page.css")
  {
    answer.contentType = "text/css";
    answer.body = pageStyle_;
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
