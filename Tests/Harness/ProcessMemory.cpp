/*
 * Reads memory figures of a running process from the text of /proc/PID/status and converts them
 * from kibibytes to bytes.
 */
#include "Tests/Harness/ProcessMemory.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace TestHarness
{
namespace
{
uint64_t ReadStatusLine(pid_t pid, const std::string& name)
{
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
  {
    // Matching "name:" rather than the bare name keeps one field from matching another that starts
    // with it. For example, "VmRSS:   2048 kB" gives 2048 * 1024 = 2097152 bytes. A missing file
    // yields no lines, so the call ends in the throw.
    if (line.compare(0, name.size() + 1, name + ":") == 0)
    {
      std::istringstream fields(line.substr(name.size() + 1));
      uint64_t kibibytes = 0;
      if (fields >> kibibytes)
      {
        return kibibytes * 1024;
      }
    }
  }
  throw std::runtime_error("no " + name + " for process " + std::to_string(pid));
}
}  // namespace

uint64_t ReadResidentMemory(pid_t pid)
{
  return ReadStatusLine(pid, "VmRSS");
}

uint64_t ReadPeakResidentMemory(pid_t pid)
{
  return ReadStatusLine(pid, "VmHWM");
}
}  // namespace TestHarness
