#include "Host/Sources/MappedFile.h"

#include "Host/Sources/TemporaryFile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace VelkarnHost
{
namespace
{
// How far before a page that is read the system may map others with it
// (a large page of its cache is 2 MiB at most), with room to spare.
constexpr size_t kMappedAround = 4 << 20;
}  // namespace

std::unique_ptr<MappedFile> MappedFile::Map(const TemporaryFile& file, int& error)
{
  if (file.GetSize() > std::numeric_limits<size_t>::max())
  {
    error = EFBIG;
    return nullptr;
  }
  const size_t size = static_cast<size_t>(file.GetSize());
  if (size == 0)
  {
    return std::unique_ptr<MappedFile>(new MappedFile(nullptr, 0, file.GetDescriptor()));  // nothing to map
  }
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, file.GetDescriptor(), 0);
  if (data == MAP_FAILED)
  {
    error = errno;
    return nullptr;
  }
  // Read from start to end: the system reads ahead further, and keeps the
  // pages behind less eagerly.
  (void)::madvise(data, size, MADV_SEQUENTIAL);
  return std::unique_ptr<MappedFile>(
      new MappedFile(static_cast<const char*>(data), size, file.GetDescriptor()));
}

MappedFile::~MappedFile()
{
  if (data_ != nullptr)
  {
    ::munmap(const_cast<char*>(data_), size_);
  }
}

void MappedFile::Release(std::string_view range) const
{
  if (range.empty() || data_ == nullptr)
  {
    return;
  }
  static const size_t pageSize = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // Whole pages, those at the ends included: a neighbour's page is read
  // again if needed. Reading a page maps its neighbours too (the whole large
  // page of the system's cache that holds it, up to 2 MiB), those before it
  // included, which an earlier release may have covered already: they go as
  // well.
  const size_t start = GetOffset(range);
  const size_t first = (start - std::min(start, kMappedAround)) / pageSize * pageSize;
  const size_t end = start + range.size();
  // Failure only means the memory stays until the unmapping.
  (void)::madvise(const_cast<char*>(data_) + first, end - first, MADV_DONTNEED);
}
}  // namespace VelkarnHost
