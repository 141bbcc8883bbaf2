/*
 * Checks the resources compiled into the web application against the files they are built from,
 * read at test time from WEB_APPLICATION_SOURCE_DIR. Directory resources are found by a folder
 * identifier and an exact path, file resources by an identifier alone. Each can be fetched as a
 * copied string, a raw buffer or a size. Lookups fail with a VelkarnException: InexistentItem for
 * an unknown path, ParameterOutOfRange for an identifier outside its enumeration. The listing must
 * give the paths in ascending byte order.
 */
#include "WebApplication/EmbeddedResources.h"

#include "VelkarnFramework/Sources/VelkarnException.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <string>

namespace
{
using namespace Velkarn::EmbeddedResources;

// Defined by the build as the web application's source folder.
const std::string SOURCE_DIR = WEB_APPLICATION_SOURCE_DIR;

std::string ReadSource(const std::string& relativePath)
{
  // Binary mode keeps the comparison byte-exact.
  std::ifstream stream(SOURCE_DIR + "/" + relativePath, std::ios::binary);
  // A source that cannot be opened gives an empty string, which the callers' non-empty check or
  // comparison then reports.
  EXPECT_TRUE(stream.good()) << "cannot open " << relativePath;
  return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

// Pairs an embedded path in one folder with the source file it must equal byte for byte.
struct EmbeddedFile
{
  DirectoryResourceId folder;
  const char* path;
  const char* source;  // relative to WebApplication/
};

// Every file the dashboard needs, with the file it is built from.
const EmbeddedFile FILES[] = {
    {DirectoryResourceId_Application, "/index.html", "index.html"},
    {DirectoryResourceId_Application, "/app.js", "app.js"},
    {DirectoryResourceId_Application, "/dashboard.css", "dashboard.css"},
    {DirectoryResourceId_Application, "/img/zenbar-logo-negative.png", "img/zenbar-logo-negative.png"},
    {DirectoryResourceId_Application, "/img/zenbar-logo-positive.png", "img/zenbar-logo-positive.png"},
    {DirectoryResourceId_Application, "/img/ajax-loader.gif", "img/ajax-loader.gif"},
    {DirectoryResourceId_Application, "/img/favicon-16x16.png", "img/favicon-16x16.png"},
    {DirectoryResourceId_Application, "/img/favicon-32x32.png", "img/favicon-32x32.png"},
    {DirectoryResourceId_Application, "/img/favicon-96x96.png", "img/favicon-96x96.png"},
    {DirectoryResourceId_Application, "/img/favicon-194x194.png", "img/favicon-194x194.png"},
    {DirectoryResourceId_WebLibrary, "/js/jquery-3.7.1.min.js", "node_modules/jquery/dist/jquery.min.js"},
    {DirectoryResourceId_WebLibrary, "/js/bootstrap.js", "node_modules/bootstrap/dist/js/bootstrap.js"},
    {DirectoryResourceId_WebLibrary, "/js/bootstrap.js.map",
     "node_modules/bootstrap/dist/js/bootstrap.js.map"},
    {DirectoryResourceId_WebLibrary, "/js/vue.min.js", "node_modules/vue/dist/vue.min.js"},
    {DirectoryResourceId_WebLibrary, "/css/bootstrap.css", "node_modules/bootstrap/dist/css/bootstrap.css"},
    {DirectoryResourceId_WebLibrary, "/css/bootstrap.css.map",
     "node_modules/bootstrap/dist/css/bootstrap.css.map"},
    {DirectoryResourceId_WebLibrary, "/css/font-awesome.css",
     "node_modules/font-awesome/css/font-awesome.css"},
    {DirectoryResourceId_WebLibrary, "/fonts/FontAwesome.otf",
     "node_modules/font-awesome/fonts/FontAwesome.otf"},
    {DirectoryResourceId_WebLibrary, "/fonts/fontawesome-webfont.eot",
     "node_modules/font-awesome/fonts/fontawesome-webfont.eot"},
    {DirectoryResourceId_WebLibrary, "/fonts/fontawesome-webfont.svg",
     "node_modules/font-awesome/fonts/fontawesome-webfont.svg"},
    {DirectoryResourceId_WebLibrary, "/fonts/fontawesome-webfont.ttf",
     "node_modules/font-awesome/fonts/fontawesome-webfont.ttf"},
    {DirectoryResourceId_WebLibrary, "/fonts/fontawesome-webfont.woff",
     "node_modules/font-awesome/fonts/fontawesome-webfont.woff"},
    {DirectoryResourceId_WebLibrary, "/fonts/fontawesome-webfont.woff2",
     "node_modules/font-awesome/fonts/fontawesome-webfont.woff2"},
};

TEST(EmbeddedResources, EveryFileIsItsSourceByteForByte)
{
  for (const EmbeddedFile& file : FILES)
  {
    SCOPED_TRACE(file.path);
    const std::string expected = ReadSource(file.source);
    // An empty source would make the byte checks below pass trivially. ASSERT stops the test at
    // the first such file.
    ASSERT_FALSE(expected.empty());

    // GetDirectoryResource must replace the stale text.
    std::string copy = "previous content";
    GetDirectoryResource(copy, file.folder, file.path);
    // Comparing with == inside EXPECT_TRUE reports only the source name, not the full content of
    // both strings.
    EXPECT_TRUE(copy == expected) << "copy differs from " << file.source;

    // The size is asserted first, so the memcmp below never reads past the embedded buffer.
    ASSERT_EQ(expected.size(), GetDirectoryResourceSize(file.folder, file.path));
    // The raw buffer must hold the same bytes as the copied string.
    EXPECT_EQ(
        0, std::memcmp(expected.data(), GetDirectoryResourceBuffer(file.folder, file.path), expected.size()));
  }
}

TEST(EmbeddedResources, ExplorerScriptIsItsSource)
{
  const std::string expected = ReadSource("explorer.js");

  std::string copy;
  GetFileResource(copy, FileResourceId_ExplorerScript);
  EXPECT_EQ(expected, copy);
  ASSERT_EQ(expected.size(), GetFileResourceSize(FileResourceId_ExplorerScript));
  EXPECT_EQ(
      0, std::memcmp(expected.data(), GetFileResourceBuffer(FileResourceId_ExplorerScript), expected.size()));
}

TEST(EmbeddedResources, ListingGivesEveryPathInAscendingByteOrder)
{
  // The stale entry must be gone: ListResources replaces the list rather than adding to it.
  std::list<std::string> listing = {"left over"};
  ListResources(listing, DirectoryResourceId_Application);
  // Byte order, not numeric order: "/img/favicon-194x194.png" comes before
  // "/img/favicon-32x32.png" because '1' sorts before '3'.
  EXPECT_EQ((std::list<std::string>{
                "/app.js", "/dashboard.css", "/img/ajax-loader.gif", "/img/favicon-16x16.png",
                "/img/favicon-194x194.png", "/img/favicon-32x32.png", "/img/favicon-96x96.png",
                "/img/zenbar-logo-negative.png", "/img/zenbar-logo-positive.png", "/index.html"}),
            listing);

  ListResources(listing, DirectoryResourceId_WebLibrary);
  // "/fonts/FontAwesome.otf" comes before the lower-case font names because 'F' (0x46) sorts
  // before 'f' (0x66).
  EXPECT_EQ((std::list<std::string>{"/css/bootstrap.css", "/css/bootstrap.css.map", "/css/font-awesome.css",
                                    "/fonts/FontAwesome.otf", "/fonts/fontawesome-webfont.eot",
                                    "/fonts/fontawesome-webfont.svg", "/fonts/fontawesome-webfont.ttf",
                                    "/fonts/fontawesome-webfont.woff", "/fonts/fontawesome-webfont.woff2",
                                    "/js/bootstrap.js", "/js/bootstrap.js.map", "/js/jquery-3.7.1.min.js",
                                    "/js/vue.min.js"}),
            listing);
}

// Fails the test when call returns normally. An exception of another type is not caught and leaves
// the test.
void ExpectError(Velkarn::ErrorCode expected, const std::function<void()>& call)
{
  try
  {
    call();
    ADD_FAILURE() << "no exception";
  }
  catch (const Velkarn::VelkarnException& e)
  {
    EXPECT_EQ(expected, e.GetErrorCode());
  }
}

TEST(EmbeddedResources, PathsAreComparedExactly)
{
  // Each entry differs from a real application path by case, a missing slash, a shorter or longer
  // name, a trailing space or slash, an embedded NUL, a bare folder prefix or emptiness. The last
  // one exists only in the library folder.
  const std::string missing[] = {
      "/Index.html",
      "index.html",
      "/index.htm",
      "/index.html ",
      "/index.html/",
      std::string("/index.html\0", 12),
      "/img",
      "/",
      "",
      "/js/vue.min.js",  // a library file, not an application file
  };

  for (const std::string& path : missing)
  {
    SCOPED_TRACE("path \"" + path + "\"");
    std::string target = "unchanged";
    ExpectError(Velkarn::ErrorCode_InexistentItem,
                [&] { GetDirectoryResource(target, DirectoryResourceId_Application, path); });
    // A failed lookup must leave the target as it was.
    EXPECT_EQ("unchanged", target);
    ExpectError(Velkarn::ErrorCode_InexistentItem,
                [&] { GetDirectoryResourceBuffer(DirectoryResourceId_Application, path); });
    ExpectError(Velkarn::ErrorCode_InexistentItem,
                [&] { GetDirectoryResourceSize(DirectoryResourceId_Application, path); });
  }
}

TEST(EmbeddedResources, IdentifiersOutsideTheirEnumerationsAreRefused)
{
  // Values just outside each enumeration on both sides: the test treats 1 as past the last file
  // identifier and 2 as past the last folder identifier.
  const FileResourceId badFiles[] = {static_cast<FileResourceId>(-1), static_cast<FileResourceId>(1)};
  const DirectoryResourceId badFolders[] = {static_cast<DirectoryResourceId>(-1),
                                            static_cast<DirectoryResourceId>(2)};
  std::string target;
  std::list<std::string> listing;

  for (FileResourceId id : badFiles)
  {
    ExpectError(Velkarn::ErrorCode_ParameterOutOfRange, [&] { GetFileResource(target, id); });
    ExpectError(Velkarn::ErrorCode_ParameterOutOfRange, [&] { GetFileResourceBuffer(id); });
    ExpectError(Velkarn::ErrorCode_ParameterOutOfRange, [&] { GetFileResourceSize(id); });
  }

  for (DirectoryResourceId folder : badFolders)
  {
    ExpectError(Velkarn::ErrorCode_ParameterOutOfRange,
                [&] { GetDirectoryResource(target, folder, "/index.html"); });
    ExpectError(Velkarn::ErrorCode_ParameterOutOfRange,
                [&] { GetDirectoryResourceBuffer(folder, "/index.html"); });
    ExpectError(Velkarn::ErrorCode_ParameterOutOfRange,
                [&] { GetDirectoryResourceSize(folder, "/index.html"); });
    // ListResources checks the folder identifier in the same way as the lookups.
    ExpectError(Velkarn::ErrorCode_ParameterOutOfRange, [&] { ListResources(listing, folder); });
  }
}
}  // namespace
