#include "Tests/Integration/SilentListener.h"

#include "Tests/Harness/LoopbackListener.h"

#include <unistd.h>

namespace ZenbarIntegration
{
SilentListener::SilentListener() : fd_(TestHarness::OpenLoopbackListener(port_, 64)) {}

SilentListener::~SilentListener()
{
  Release();
}

void SilentListener::Release()
{
  if (fd_ >= 0)
  {
    ::close(fd_);
    fd_ = -1;
  }
}
}  // namespace ZenbarIntegration
