// Fuzz target of the stand-in host's DICOM upload (the body of POST
// /instances): the bytes go through the host's own parsing and storing code
// (ServerContext::Store). The input is the uploaded body.
//
// Whatever the bytes: they are refused with ErrorCode_BadFileFormat, or
// stored, in which case the stored file reads back byte for byte.

#include "Host/Sources/HostException.h"
#include "Tests/Fuzz/HostFuzzStore.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
void Require(bool condition, const char* message)
{
  if (!condition)
  {
    std::fprintf(stderr, "Broken property: %s\n", message);
    std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  VelkarnHost::ServerContext& context = HostFuzzStore::GetContext();
  const std::string upload(reinterpret_cast<const char*>(data), size);

  std::string id;
  try
  {
    context.Store(upload, id);
  }
  catch (const VelkarnHost::HostException& e)
  {
    Require(e.GetErrorCode() == VelkarnPluginErrorCode_BadFileFormat,
            "an upload failed otherwise than as a bad file");
    return 0;
  }

  std::string stored;
  Require(context.ReadFile(id, stored), "a stored instance cannot be read");
  Require(stored == upload, "a stored instance does not read back as uploaded");
  HostFuzzStore::Empty(context);
  return 0;
}
