#include "Plugin/SynchronizationLoop.h"

#include "Plugin/PendingInstance.h"
#include "Plugin/PluginConfiguration.h"
#include "Plugin/SynchronizationActivity.h"
#include "Plugin/SynchronizationWorkers.h"
#include "VelkarnFramework/Sources/Logging.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <algorithm>
#include <ctime>
#include <thread>

namespace
{
const char* const EXCEPTION_IN_WORKER = "Exception encountered in synchronization threads: ";
const char* const NATIVE_EXCEPTION_IN_WORKER = "Native exception encountered in synchronization threads";

const std::chrono::milliseconds MAX_BACKOFF = std::chrono::minutes(5);

// How often a back-off looks at the keep-running flag and the configuration.
const std::chrono::milliseconds BACKOFF_POLL(100);
}  // namespace

SynchronizationLoop::SynchronizationLoop(Velkarn::SharedMessageQueue& queue,
                                         const std::atomic<bool>& keepRunning, RecentFailures& failures,
                                         DeliveryCheckpoint* checkpoint,
                                         std::chrono::milliseconds initialBackoff)
    : queue_(queue),
      keepRunning_(keepRunning),
      failures_(failures),
      checkpoint_(checkpoint),
      initialBackoff_(initialBackoff),
      attempts_(0),
      jitter_(static_cast<std::minstd_rand::result_type>(
          std::chrono::steady_clock::now().time_since_epoch().count()))
{
}

SynchronizationLoop::~SynchronizationLoop()
{
  // A held batch is dropped with the loop (clear-pending, host stop): its
  // instances were never reported as ended, so a restart resumes them.
  retryingInstances_.store(0, std::memory_order_relaxed);
  synchronizationActivity_.EndRetrying();
}

std::chrono::milliseconds SynchronizationLoop::GetBackoff(std::chrono::milliseconds initialBackoff,
                                                          unsigned int attempt)
{
  std::chrono::milliseconds delay = initialBackoff;
  for (unsigned int i = 1; i < attempt && delay < MAX_BACKOFF; i++)
  {
    delay *= 2;
  }
  return std::min(delay, MAX_BACKOFF);
}

SynchronizationLoop::Settings SynchronizationLoop::ReadSettings()
{
  PluginConfiguration::Lock lock;
  const PluginConfiguration& configuration = lock.GetConfiguration();

  Settings settings;
  settings.automatedRouting = configuration.IsAutomatedRouting();
  settings.automatedRecovery = configuration.IsAutomatedRecovery();
  settings.hasActiveServer = configuration.HasActiveServer();
  settings.synchronizationUuid = configuration.GetSynchronizationUuid();
  return settings;
}

bool SynchronizationLoop::Take(TakenInstance& target)
{
  std::unique_ptr<Velkarn::IDynamicObject> element(queue_.Dequeue(PENDING_QUEUE_WAIT));

  const PendingInstance* instance = dynamic_cast<const PendingInstance*>(element.get());
  if (instance == nullptr)
  {
    return false;
  }

  target.instanceId = instance->GetInstanceId();
  target.isReplay = instance->IsReplay();
  return true;
}

void SynchronizationLoop::RecordFailure(const std::string& instanceId, const std::string& sopInstanceUid,
                                        const std::string& reason)
{
  failures_.Add(instanceId, sopInstanceUid, reason, std::time(nullptr));
}

void SynchronizationLoop::AddSafely(InstancesToSynchronize& batch, const TakenInstance& instance)
{
  std::string reason;

  try
  {
    batch.AddInstance(instance.instanceId);
    return;
  }
  catch (const Velkarn::VelkarnException& e)
  {
    LOG(ERROR) << EXCEPTION_IN_WORKER << e.What();
    reason = std::string("Cannot read the instance: ") + e.What();
  }
  catch (const std::bad_alloc&)
  {
    throw;  // The batch cannot go on either
  }
  catch (...)
  {
    LOG(ERROR) << NATIVE_EXCEPTION_IN_WORKER;
    reason = "Cannot read the instance";
  }

  // One unreadable instance (a description without SOP Instance UID, a host
  // error) must not take the rest of its batch with it.
  countErrors_.fetch_add(1, std::memory_order_relaxed);
  RecordFailure(instance.instanceId, "", reason);
}

void SynchronizationLoop::MarkEnded(const std::vector<TakenInstance>& taken, bool automatedRecovery)
{
  if (checkpoint_ != nullptr && automatedRecovery)
  {
    for (const TakenInstance& instance : taken)
    {
      if (!instance.isReplay)
      {
        checkpoint_->MarkEnded(instance.instanceId);
      }
    }
  }
}

void SynchronizationLoop::SetHeld(std::vector<TakenInstance>&& held)
{
  held_ = std::move(held);
  retryingInstances_.store(held_.size(), std::memory_order_relaxed);
  synchronizationActivity_.StartRetrying(std::chrono::system_clock::now() +
                                         std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                             retryTime_ - std::chrono::steady_clock::now()));
}

void SynchronizationLoop::Hold(std::vector<TakenInstance>& taken, const std::string& reason)
{
  attempts_++;

  const std::chrono::milliseconds backoff = GetBackoff(initialBackoff_, attempts_);

  // Jitter: between half and the whole of the back-off, so that sites cut off
  // by the same outage do not all come back at the same instant.
  const auto half = backoff.count() / 2;
  const std::chrono::milliseconds delay(
      half + std::uniform_int_distribution<int64_t>(0, std::max<int64_t>(half, 0))(jitter_));

  retryTime_ = std::chrono::steady_clock::now() + delay;
  SetHeld(std::move(taken));

  LOG(WARNING) << "Zenbar Cloud plugin: The destination is unreachable (" << reason << "), " << held_.size()
               << " DICOM instance(s) will be sent again in " << delay.count() << "ms";
}

void SynchronizationLoop::Send(InstancesToSynchronize& batch, std::vector<TakenInstance>& taken)
{
  const uint64_t count = batch.GetInstancesCount();
  const uint64_t size = batch.GetTotalSize();
  const bool automatedRecovery = batch.IsAutomatedRecovery();

  // With automated recovery, a batch may travel several times: its bytes are
  // counted once, when its outcome is known.
  if (!automatedRecovery)
  {
    transferedSize_.fetch_add(size, std::memory_order_relaxed);
  }

  batch.SetKeepRunningFlag(&keepRunning_);

  // Kept to name the instances if the transfer raises (the batch is emptied
  // by a transfer that completes).
  const std::vector<std::string> ids = batch.GetInstanceIds();
  const std::vector<std::string> uids = batch.GetSopInstanceUids();

  std::string failure;
  try
  {
    const SendingScope sending(synchronizationActivity_, count);
    batch.Execute();
  }
  catch (const Velkarn::VelkarnException& e)
  {
    LOG(ERROR) << EXCEPTION_IN_WORKER << e.What();
    failure = e.What();
  }
  catch (const std::bad_alloc&)
  {
    throw;
  }
  catch (...)
  {
    LOG(ERROR) << NATIVE_EXCEPTION_IN_WORKER;
    failure = "Native exception during the transfer";
  }

  if (!failure.empty())
  {
    if (automatedRecovery)
    {
      transferedSize_.fetch_add(size, std::memory_order_relaxed);
    }
    countErrors_.fetch_add(count, std::memory_order_relaxed);
    for (size_t i = 0; i < ids.size(); i++)
    {
      RecordFailure(ids[i], uids[i], failure);
    }
    synchronizationActivity_.RecordBatchError(failure);
    MarkEnded(taken, automatedRecovery);
    return;
  }

  const InstancesToSynchronize::Outcome& outcome = batch.GetOutcome();
  switch (outcome.result)
  {
    case InstancesToSynchronize::Outcome::Result_Cancelled:
      return;  // Nothing sent, nothing ended: a restart resumes them

    case InstancesToSynchronize::Outcome::Result_Unreachable:
      synchronizationActivity_.RecordBatchFailure(
          outcome.duration, "The destination is unreachable (" + outcome.reason + ")", true);
      Hold(taken, outcome.reason);
      return;

    default:
      break;
  }

  RecordOutcome(outcome, count);

  if (automatedRecovery)
  {
    transferedSize_.fetch_add(size, std::memory_order_relaxed);
  }

  countSuccess_.fetch_add(outcome.accepted, std::memory_order_relaxed);
  countErrors_.fetch_add(outcome.refusals.size(), std::memory_order_relaxed);
  for (const InstancesToSynchronize::Refusal& refusal : outcome.refusals)
  {
    RecordFailure(refusal.instanceId, refusal.sopInstanceUid, refusal.reason);
  }

  MarkEnded(taken, automatedRecovery);
  attempts_ = 0;
}

void SynchronizationLoop::RecordOutcome(const InstancesToSynchronize::Outcome& outcome, uint64_t count)
{
  if (count == 0)
  {
    return;  // Every instance was already sent: nothing travelled
  }

  if (outcome.result == InstancesToSynchronize::Outcome::Result_Sent)
  {
    synchronizationActivity_.RecordBatchSuccess(outcome.duration);
    return;
  }

  std::string reason = outcome.reason;
  if (!outcome.refusals.empty())
  {
    reason = std::to_string(outcome.refusals.size()) +
             " DICOM instance(s) could not be synchronized: " + outcome.refusals.front().reason;
  }
  synchronizationActivity_.RecordBatchFailure(outcome.duration, reason, outcome.unreachable);
}

void SynchronizationLoop::Retry()
{
  while (std::chrono::steady_clock::now() < retryTime_)
  {
    if (!keepRunning_)
    {
      return;
    }

    const Settings now = ReadSettings();
    if (!now.automatedRecovery || !now.hasActiveServer || now.synchronizationUuid != heldUuid_)
    {
      break;  // Switched off, disconnected or another destination: no more waiting
    }

    std::this_thread::sleep_for(BACKOFF_POLL);
  }

  if (!keepRunning_)
  {
    return;
  }

  std::vector<TakenInstance> taken;
  taken.swap(held_);
  retryingInstances_.store(0, std::memory_order_relaxed);
  synchronizationActivity_.EndRetrying();

  const Settings settings = ReadSettings();

  std::unique_ptr<InstancesToSynchronize> batch = InstancesToSynchronize::CreateFromConfiguration();
  if (batch == nullptr)
  {
    // Disconnected: dropped, as any instance that finds no destination
    MarkEnded(taken, settings.automatedRecovery);
    attempts_ = 0;
    return;
  }

  heldUuid_ = settings.synchronizationUuid;

  for (size_t i = 0; i < taken.size(); i++)
  {
    if (!keepRunning_)
    {
      return;
    }
    AddSafely(*batch, taken[i]);
  }

  Send(*batch, taken);
}

void SynchronizationLoop::RunOnce()
{
  try
  {
    if (!held_.empty())
    {
      Retry();
      return;
    }

    TakenInstance first;
    if (!Take(first))
    {
      return;
    }

    // Read once: a change of the options while the batch fills applies to the
    // next batch.
    const Settings settings = ReadSettings();
    std::vector<TakenInstance> taken{first};

    if (!first.isReplay && !settings.automatedRouting)
    {
      MarkEnded(taken, settings.automatedRecovery);
      return;
    }

    std::unique_ptr<InstancesToSynchronize> batch = InstancesToSynchronize::CreateFromConfiguration();
    if (batch == nullptr)
    {
      MarkEnded(taken, settings.automatedRecovery);
      return;  // No destination is connected
    }

    heldUuid_ = settings.synchronizationUuid;
    AddSafely(*batch, first);

    while (batch->GetTotalSize() <= SYNCHRONIZATION_BATCH_SIZE)
    {
      // A stop request is noticed between instances: clear-pending must not
      // wait for thousands of small instances to be read and sent.
      if (!keepRunning_)
      {
        return;
      }

      TakenInstance next;
      if (!Take(next))
      {
        break;
      }

      if (!next.isReplay && !settings.automatedRouting)
      {
        MarkEnded({next}, settings.automatedRecovery);
        break;
      }

      taken.push_back(next);
      AddSafely(*batch, next);
    }

    Send(*batch, taken);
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

void SynchronizationLoop::Run()
{
  while (keepRunning_)
  {
    RunOnce();

    if (checkpoint_ != nullptr && ReadSettings().automatedRecovery)
    {
      checkpoint_->Advance(false);
    }
  }

  if (checkpoint_ != nullptr && ReadSettings().automatedRecovery)
  {
    checkpoint_->Advance(true);
  }
}
