#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace VelkarnHost
{
// A file that holds a few MiB of the storage's disk for the index: when the
// disk is full, the index gives it up to record a deletion (which frees space),
// so that a full storage can still be emptied through the API. Nothing else
// may use it: uploads are refused while it is missing. Thread-safe.
class SpaceReserve
{
public:
  // Creates the file when it is missing; a failure is logged, not thrown.
  SpaceReserve(const std::string& path, uint64_t size);

  // Removes the file; false when there was none to give.
  bool Release();

  // Recreates the file when it was released and the disk has room for it.
  // False only when the file is missing for want of room: the space is then
  // not to be given to anything else. A reserve that cannot be made for
  // another reason (a folder without the rights, say) is logged once and
  // gives true.
  bool Restore();

  // Whether the disk has less than "bytes" of room left (false when the
  // system cannot tell).
  bool IsRoomBelow(uint64_t bytes) const;

private:
  static bool IsLackOfRoom(int error);
  int Create();                   // held by mutex_; 0 or an errno value
  void WarnOfFailure(int error);  // held by mutex_

  const std::string path_;
  std::string folder_;  // where the file is, for the free space
  const uint64_t size_;
  std::mutex mutex_;
  bool present_ = false;          // held by mutex_
  bool warnedOfFailure_ = false;  // held by mutex_
};
}  // namespace VelkarnHost
