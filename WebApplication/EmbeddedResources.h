#pragma once

#include <cstddef>
#include <list>
#include <string>

namespace Velkarn
{
// The dashboard, its web libraries and the explorer script, compiled into the
// plug-in as constant byte tables (generated at build time from the files of
// WebApplication/). The tables never change, so every function may be called
// from any number of threads at once.
//
// Failures raise VelkarnException: an identifier outside its enumeration gives
// ErrorCode_ParameterOutOfRange; a path that the folder does not hold gives
// ErrorCode_InexistentItem (HTTP 404). Nothing is logged.
namespace EmbeddedResources
{
enum FileResourceId
{
  FileResourceId_ExplorerScript = 0  // the script added to the host's web explorer
};

enum DirectoryResourceId
{
  DirectoryResourceId_Application = 0,  // the dashboard's own files
  DirectoryResourceId_WebLibrary = 1    // jQuery, Bootstrap, Vue.js and Font Awesome
};

// "target" becomes a copy of the file's bytes.
void GetFileResource(std::string& target, FileResourceId id);

// The bytes in place (static storage, never released) and their count.
const void* GetFileResourceBuffer(FileResourceId id);
size_t GetFileResourceSize(FileResourceId id);

// Paths start with "/" and are compared exactly, byte for byte, case included
// ("/index.html", "/js/vue.min.js"). "target" becomes a copy of the bytes.
void GetDirectoryResource(std::string& target, DirectoryResourceId folder, const std::string& path);

// The bytes stored under the path, in place (static storage), and their count.
const void* GetDirectoryResourceBuffer(DirectoryResourceId folder, const std::string& path);
size_t GetDirectoryResourceSize(DirectoryResourceId folder, const std::string& path);

// "target" is emptied, then receives every path of the folder in ascending
// byte order.
void ListResources(std::list<std::string>& target, DirectoryResourceId folder);
}  // namespace EmbeddedResources
}  // namespace Velkarn
