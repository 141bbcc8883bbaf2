#pragma once

#include "Host/Sources/ServerContext.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

// The stand-in host's DICOM store for the host's fuzz targets: one store per
// process, in a fresh temporary folder (in memory when /dev/shm exists, so
// that the index's writes cost little), removed when the process exits.
// Targets delete what they stored after each input, so the store stays small.
namespace HostFuzzStore
{
inline std::string& GetFolder()
{
  static std::string folder;
  return folder;
}

inline void RemoveFolder()
{
  std::error_code ignored;
  std::filesystem::remove_all(GetFolder(), ignored);
}

inline VelkarnHost::ServerContext& GetContext()
{
  static std::unique_ptr<VelkarnHost::ServerContext> context;
  if (!context)
  {
    std::string pattern =
        (std::filesystem::is_directory("/dev/shm") ? std::string("/dev/shm")
                                                   : std::filesystem::temp_directory_path().string()) +
        "/host-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
    {
      std::abort();
    }
    GetFolder() = pattern;
    std::atexit(RemoveFolder);
    // No minimum free space: /dev/shm may be small, and the targets never fill it.
    context = std::make_unique<VelkarnHost::ServerContext>(
        pattern, 0, [](VelkarnPluginChangeType, VelkarnPluginResourceType, const std::string&) {});
  }
  return *context;
}

// Deletes every stored instance.
inline void Empty(VelkarnHost::ServerContext& context)
{
  for (const std::string& id : context.GetIndex().ListInstances())
  {
    context.Delete(id);
  }
}
}  // namespace HostFuzzStore
