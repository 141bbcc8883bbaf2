#include "Plugin/SynchronizationWorkers.h"

#include "HostAccess/RestApi.h"
#include "Plugin/InstancesToSynchronize.h"
#include "Plugin/PendingInstance.h"
#include "Plugin/PluginConfiguration.h"
#include "Plugin/WorkerControl.h"
#include "VelkarnFramework/Sources/Logging.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

Velkarn::SharedMessageQueue pendingInstances_;

std::atomic<uint64_t> countSuccess_(0);
std::atomic<uint64_t> countErrors_(0);
std::atomic<uint64_t> transferedSize_(0);

namespace
{
const char* const EXCEPTION_IN_WORKER = "Exception encountered in synchronization threads: ";
const char* const NATIVE_EXCEPTION_IN_WORKER = "Native exception encountered in synchronization threads";

// Pause between two pages of the history scan, which bounds the load that a
// replay puts on the host.
const int SCAN_PAUSE_MILLISECONDS = 100;

struct TakenInstance
{
  std::string instanceId;
  bool isReplay = false;
};

// Takes one element from "queue", copies what it carries and destroys it.
// False when none came within the wait.
bool TakePendingInstance(TakenInstance& target, Velkarn::SharedMessageQueue& queue)
{
  std::unique_ptr<Velkarn::IDynamicObject> element(queue.Dequeue(PENDING_QUEUE_WAIT));

  const PendingInstance* instance = dynamic_cast<const PendingInstance*>(element.get());
  if (instance == nullptr)
  {
    return false;
  }

  target.instanceId = instance->GetInstanceId();
  target.isReplay = instance->IsReplay();
  return true;
}

bool IsAutomatedRouting()
{
  PluginConfiguration::Lock lock;
  return lock.GetConfiguration().IsAutomatedRouting();
}

void CheckChangesPage(const Json::Value& page, uint64_t cursor)
{
  if (page.type() != Json::objectValue || !page.isMember("Changes") || !page.isMember("Done") ||
      !page.isMember("Last") || page["Changes"].type() != Json::arrayValue ||
      page["Done"].type() != Json::booleanValue)
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadFileFormat);
  }

  // A cursor that is not a count, or that does not move forward before the
  // end of the history, would make the scan request the same page forever,
  // queuing its instances again and again.
  const Json::Value& last = page["Last"];
  if (!last.isUInt64() || (!page["Done"].asBool() && last.asUInt64() <= cursor))
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadFileFormat);
  }
}

// Queues the "NewInstance" changes of a checked page, in order.
void QueueNewInstances(Velkarn::SharedMessageQueue& target, const Json::Value& changes)
{
  for (Json::Value::ArrayIndex i = 0; i < changes.size(); i++)
  {
    const Json::Value& change = changes[i];

    if (change.type() != Json::objectValue || !change.isMember("ChangeType") ||
        change["ChangeType"].type() != Json::stringValue)
    {
      throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadFileFormat);
    }

    if (change["ChangeType"].asString() == "NewInstance")
    {
      if (!change.isMember("ID") || change["ID"].type() != Json::stringValue)
      {
        throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadFileFormat);
      }

      target.Enqueue(new PendingInstance(change["ID"].asString(), true));
    }
  }
}
}  // namespace

void SynchronizeNextBatch(Velkarn::SharedMessageQueue& queue)
{
  uint64_t count = 0;
  bool transferStarted = false;

  try
  {
    TakenInstance first;
    if (!TakePendingInstance(first, queue))
    {
      return;
    }

    // Read once: a change of the option while the batch fills applies to the
    // next batch.
    const bool automatedRouting = IsAutomatedRouting();
    if (!first.isReplay && !automatedRouting)
    {
      return;
    }

    std::unique_ptr<InstancesToSynchronize> batch = InstancesToSynchronize::CreateFromConfiguration();
    if (batch == nullptr)
    {
      return;  // No destination is connected
    }

    batch->AddInstance(first.instanceId);

    while (batch->GetTotalSize() <= SYNCHRONIZATION_BATCH_SIZE)
    {
      TakenInstance next;
      if (!TakePendingInstance(next, queue) || (!next.isReplay && !automatedRouting))
      {
        break;
      }

      batch->AddInstance(next.instanceId);
    }

    count = batch->GetInstancesCount();
    transferedSize_.fetch_add(batch->GetTotalSize(), std::memory_order_relaxed);

    transferStarted = true;
    if (batch->Execute())
    {
      countSuccess_.fetch_add(count, std::memory_order_relaxed);
    }
    else
    {
      countErrors_.fetch_add(count, std::memory_order_relaxed);
    }
  }
  catch (const Velkarn::VelkarnException& e)
  {
    LOG(ERROR) << EXCEPTION_IN_WORKER << e.What();
    if (transferStarted)
    {
      countErrors_.fetch_add(count, std::memory_order_relaxed);
    }
  }
  catch (...)
  {
    LOG(ERROR) << NATIVE_EXCEPTION_IN_WORKER;
    if (transferStarted)
    {
      countErrors_.fetch_add(count, std::memory_order_relaxed);
    }
  }
}

void WatchInstancesWorker()
{
  while (watchInstancesContinue_)
  {
    SynchronizeNextBatch(pendingInstances_);
  }
}

void ScanAllChanges(Velkarn::SharedMessageQueue& target, const std::atomic<bool>& keepRunning)
{
  if (!keepRunning)
  {
    return;
  }

  try
  {
    uint64_t cursor = 0;

    while (keepRunning)
    {
      Json::Value page;
      if (!VelkarnPlugins::RestApiGet(page, "/changes?limit=100&since=" + std::to_string(cursor), false))
      {
        throw Velkarn::VelkarnException(Velkarn::ErrorCode_InternalError, "Cannot get changes", true);
      }

      CheckChangesPage(page, cursor);
      QueueNewInstances(target, page["Changes"]);
      cursor = page["Last"].asUInt64();

      if (page["Done"].asBool())
      {
        LOG(INFO)
            << "Zenbar cloud: The entire history of changes has been scanned by the synchronization threads";
        return;
      }

      std::this_thread::sleep_for(std::chrono::milliseconds(SCAN_PAUSE_MILLISECONDS));
    }
  }
  catch (const Velkarn::VelkarnException& e)
  {
    LOG(ERROR) << EXCEPTION_IN_WORKER << e.What();
  }
  catch (...)
  {
    LOG(ERROR) << NATIVE_EXCEPTION_IN_WORKER;
  }
}

void ScanAllChangesWorker()
{
  ScanAllChanges(pendingInstances_, scanAllChangesContinue_);
}
