#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace VelkarnHost
{
// A file that holds a few MiB of the storage's disk for the index: when the
// disk is full, the index gives it up to record what frees space (deleting
// an instance) or what is tiny (metadata), so that a full storage can still be
// emptied through the API. Thread-safe.
class SpaceReserve
{
public:
  // Creates the file when it is missing; a failure is logged, not thrown.
  SpaceReserve(const std::string& path, uint64_t size);

  // Removes the file; false when there was none to give.
  bool Release();

  // Recreates the file when it was released and space allows; best effort.
  void Restore();

private:
  void Create();  // held by mutex_

  const std::string path_;
  const uint64_t size_;
  std::mutex mutex_;
  bool present_ = false;  // held by mutex_
};
}  // namespace VelkarnHost
