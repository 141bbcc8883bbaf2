#pragma once

#include <cstddef>

namespace Velkarn
{
namespace EmbeddedResources
{
// The tables written by EmbeddedResourcesGenerator (a build output); only
// EmbeddedResources.cpp reads them. Constant, static storage.
namespace Tables
{
struct Blob
{
  const char* data;
  size_t size;
};

struct Entry
{
  const char* path;  // starts with "/"; may hold any byte, so its size is given
  size_t pathSize;
  const char* data;
  size_t size;
};

struct Folder
{
  const Entry* entries;  // sorted by path, ascending byte order, no duplicates
  size_t count;
};

// files[FileResourceId], folders[DirectoryResourceId].
extern const Blob files[];
extern const size_t filesCount;
extern const Folder folders[];
extern const size_t foldersCount;
}  // namespace Tables
}  // namespace EmbeddedResources
}  // namespace Velkarn
