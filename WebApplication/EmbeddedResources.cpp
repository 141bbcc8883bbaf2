/*
 * Serves the generated constant tables. Each public function first resolves its identifier through
 * a bounds-checked index. Directory lookups then binary-search the folder's sorted entries for an
 * exact path match. Copies use explicit sizes, so every byte is kept, embedded zeros included. The
 * buffer functions return pointers into static storage. Lookup failures throw before any output
 * argument is touched.
 */
#include "WebApplication/EmbeddedResources.h"

#include "VelkarnFramework/Sources/VelkarnException.h"
#include "WebApplication/EmbeddedResourcesTables.h"

#include <algorithm>
#include <string_view>

namespace Velkarn
{
namespace EmbeddedResources
{
namespace
{
const Tables::Blob& LookupFile(FileResourceId id)
{
  // Checking below zero as well catches values cast into the enumeration from outside its range.
  const int index = static_cast<int>(id);
  if (index < 0 || static_cast<size_t>(index) >= Tables::filesCount)
  {
    throw VelkarnException(ErrorCode_ParameterOutOfRange);
  }
  return Tables::files[index];
}

const Tables::Folder& LookupFolder(DirectoryResourceId folder)
{
  const int index = static_cast<int>(folder);
  if (index < 0 || static_cast<size_t>(index) >= Tables::foldersCount)
  {
    throw VelkarnException(ErrorCode_ParameterOutOfRange);
  }
  return Tables::folders[index];
}

std::string_view GetPath(const Tables::Entry& entry)
{
  return std::string_view(entry.path, entry.pathSize);
}

const Tables::Entry& LookupEntry(DirectoryResourceId folder, const std::string& path)
{
  const Tables::Folder& table = LookupFolder(folder);
  // One past the last entry. With count zero, entries equals end, and every lookup fails as
  // inexistent.
  const Tables::Entry* end = table.entries + table.count;

  // The generator sorted the table with std::string's comparison, which
  // std::string_view shares (char_traits<char>: bytes compared as unsigned).
  const std::string_view wanted(path);
  // lower_bound finds the first entry whose path is not less than the wanted one. In a folder of
  // "/a.js" and "/index.html", looking for "/b" lands on "/index.html".
  const Tables::Entry* found =
      std::lower_bound(table.entries, end, wanted,
                       [](const Tables::Entry& entry, std::string_view key) { return GetPath(entry) < key; });

  // Equality is needed as well, because lower_bound also stops at the next larger path or at end.
  if (found == end || GetPath(*found) != wanted)
  {
    throw VelkarnException(ErrorCode_InexistentItem);
  }
  return *found;
}
}  // namespace

void GetFileResource(std::string& target, FileResourceId id)
{
  const Tables::Blob& file = LookupFile(id);
  // Assigning with the stored size copies the bytes exactly, zeros included.
  target.assign(file.data, file.size);
}

const void* GetFileResourceBuffer(FileResourceId id)
{
  return LookupFile(id).data;
}

size_t GetFileResourceSize(FileResourceId id)
{
  return LookupFile(id).size;
}

void GetDirectoryResource(std::string& target, DirectoryResourceId folder, const std::string& path)
{
  const Tables::Entry& entry = LookupEntry(folder, path);
  target.assign(entry.data, entry.size);
}

const void* GetDirectoryResourceBuffer(DirectoryResourceId folder, const std::string& path)
{
  return LookupEntry(folder, path).data;
}

size_t GetDirectoryResourceSize(DirectoryResourceId folder, const std::string& path)
{
  return LookupEntry(folder, path).size;
}

void ListResources(std::list<std::string>& target, DirectoryResourceId folder)
{
  const Tables::Folder& table = LookupFolder(folder);
  // Cleared only after the folder lookup succeeded, so an invalid identifier leaves "target" as it
  // was.
  target.clear();
  for (size_t i = 0; i < table.count; i++)
  {
    // Table order is kept, which is ascending byte order.
    target.emplace_back(GetPath(table.entries[i]));
  }
}
}  // namespace EmbeddedResources
}  // namespace Velkarn
