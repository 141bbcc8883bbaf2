// Fuzz target of the pages of the host's change history, driven through the
// history scan (ScanAllChanges) with the fake host's internal-call hook. The
// input is a sequence of pages separated by the line "--page--"; the scan
// gets them in order, then an error.
//
// Whatever the pages: the scan ends, asks for each page with a cursor that
// moves forward, queues only identifiers that a page names, and releases all
// the memory the host gave it.

#include "Plugin/PendingInstance.h"
#include "Plugin/SynchronizationWorkers.h"
#include "Tests/Fuzz/FuzzSupport.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace
{
const char* const PAGE_SEPARATOR = "\n--page--\n";
const std::string CHANGES_URI = "/changes?limit=" + std::to_string(SCAN_PAGE_CHANGES) + "&since=";

// The scan pauses 100 ms between pages so as not to load the host; here that
// pause would make every input of several pages cost a tenth of a second.
// While this flag is set on a thread, its sleeps return at once.
thread_local bool skipPauses_ = false;
}  // namespace

// Replaces the C library's nanosleep (through which std::this_thread::sleep_for
// sleeps) for the whole executable; sleeps of the fuzzer's own threads are
// passed on to the kernel unchanged.
extern "C" __attribute__((visibility("default"))) int nanosleep(const struct timespec* request,
                                                                struct timespec* remaining)
{
  if (skipPauses_)
  {
    return 0;
  }
  return static_cast<int>(syscall(SYS_nanosleep, request, remaining));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  FakeHost& host = FuzzSupport::PrepareFakeHost();
  const std::vector<std::string> pages = FuzzSupport::Split(FuzzSupport::ToText(data, size), PAGE_SEPARATOR);

  std::vector<uint64_t> cursors;
  host.SetHostRestHook(
      [&pages, &cursors](const FakeHost::HostRestCall& call) -> std::optional<FakeHost::HostRestAnswer>
      {
        const std::string& prefix = CHANGES_URI;
        FuzzSupport::Require(call.uri.compare(0, prefix.size(), prefix) == 0,
                             "the scan called something else than the change history: " + call.uri);
        FuzzSupport::Require(cursors.size() <= pages.size(), "the scan went on after an error");
        cursors.push_back(std::stoull(call.uri.substr(prefix.size())));

        FakeHost::HostRestAnswer answer;
        if (cursors.size() > pages.size())
        {
          answer.code = VelkarnPluginErrorCode_UnknownResource;
        }
        else
        {
          answer.body = pages[cursors.size() - 1];
        }
        return answer;
      });

  std::atomic<bool> keepRunning(true);
  skipPauses_ = true;
  ScanAllChanges(pendingInstances_, keepRunning);
  skipPauses_ = false;

  FuzzSupport::Require(!cursors.empty() && cursors.front() == 0, "the scan did not start at the beginning");
  for (size_t i = 1; i < cursors.size(); i++)
  {
    FuzzSupport::Require(cursors[i] > cursors[i - 1], "the cursor of the scan did not move forward");
  }

  for (;;)
  {
    std::unique_ptr<Velkarn::IDynamicObject> message(pendingInstances_.Dequeue(-1));
    if (!message)
    {
      break;
    }
    const PendingInstance& instance = dynamic_cast<const PendingInstance&>(*message);
    FuzzSupport::Require(instance.IsReplay(), "the scan queued an instance that is not a replay");

    bool named = false;
    for (size_t i = 0; i < cursors.size() && i < pages.size() && !named; i++)
    {
      named = FuzzSupport::JsonHoldsString(pages[i], instance.GetInstanceId());
    }
    FuzzSupport::Require(named,
                         "the scan queued an identifier that no page names: " + instance.GetInstanceId());
  }

  FuzzSupport::CheckHostMemory(host, "history scan");
  return 0;
}
