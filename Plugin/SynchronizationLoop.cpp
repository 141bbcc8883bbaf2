#include "Plugin/SynchronizationLoop.h"

#include "Plugin/PendingInstance.h"
#include "Plugin/PluginConfiguration.h"
#include "Plugin/SynchronizationActivity.h"
#include "Plugin/SynchronizationWorkers.h"
#include "VelkarnFramework/Sources/Logging.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <algorithm>
#include <ctime>
#include <system_error>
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
  if (sending_ && sending_->thread.joinable())
  {
    sending_->thread.join();
  }

  // A held batch is dropped with the loop (clear-pending, host stop): its
  // instances were never reported as ended, so a restart resumes them.
  retryingInstances_.store(0, std::memory_order_relaxed);
  synchronizationActivity_.EndRetrying();
  readAheadInstances_.store(0, std::memory_order_relaxed);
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

bool SynchronizationLoop::Settings::operator==(const Settings& other) const
{
  return automatedRouting == other.automatedRouting && automatedDeletion == other.automatedDeletion &&
         automatedRecovery == other.automatedRecovery && hasActiveServer == other.hasActiveServer &&
         synchronizationUuid == other.synchronizationUuid;
}

SynchronizationLoop::Settings SynchronizationLoop::ReadSettings()
{
  PluginConfiguration::Lock lock;
  const PluginConfiguration& configuration = lock.GetConfiguration();

  Settings settings;
  settings.automatedRouting = configuration.IsAutomatedRouting();
  settings.automatedDeletion = configuration.IsAutomatedDeletion();
  settings.automatedRecovery = configuration.IsAutomatedRecovery();
  settings.hasActiveServer = configuration.HasActiveServer();
  settings.synchronizationUuid = configuration.GetSynchronizationUuid();
  return settings;
}

bool SynchronizationLoop::Take(TakenInstance& target)
{
  if (!givenBack_.empty())
  {
    target = givenBack_.front();
    givenBack_.pop_front();
    return true;
  }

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

bool SynchronizationLoop::AddSafely(InstancesToSynchronize& batch, const TakenInstance& instance)
{
  std::string reason;

  try
  {
    batch.AddInstance(instance.instanceId);
    return true;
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
  return false;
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

void SynchronizationLoop::StartSending(std::unique_ptr<InstancesToSynchronize> batch,
                                       std::vector<TakenInstance>&& taken,
                                       const std::string& synchronizationUuid)
{
  std::unique_ptr<Transfer> transfer(new Transfer);
  transfer->count = batch->GetInstancesCount();
  transfer->size = batch->GetTotalSize();
  transfer->automatedRecovery = batch->IsAutomatedRecovery();
  transfer->ids = batch->GetInstanceIds();
  transfer->uids = batch->GetSopInstanceUids();
  transfer->taken = std::move(taken);
  transfer->batch = std::move(batch);
  heldUuid_ = synchronizationUuid;

  // With automated recovery, a batch may travel several times: its bytes are
  // counted once, when its outcome is known.
  if (!transfer->automatedRecovery)
  {
    transferedSize_.fetch_add(transfer->size, std::memory_order_relaxed);
  }

  transfer->batch->SetKeepRunningFlag(&keepRunning_);

  Transfer& started = *transfer;
  sending_ = std::move(transfer);
  if (started.count == 0)
  {
    Execute(started);  // Every instance was sent already: nothing travels
    return;
  }

  try
  {
    started.thread = std::thread([&started] { Execute(started); });
  }
  catch (const std::system_error&)
  {
    Execute(started);  // No thread to be had: the batch travels on this one
  }
}

void SynchronizationLoop::Execute(Transfer& transfer)
{
  try
  {
    const SendingScope sending(synchronizationActivity_, transfer.count);
    transfer.batch->Execute();
  }
  catch (const Velkarn::VelkarnException& e)
  {
    LOG(ERROR) << EXCEPTION_IN_WORKER << e.What();
    transfer.failure = e.What();
  }
  catch (const std::bad_alloc&)
  {
    transfer.fatal = std::current_exception();
  }
  catch (...)
  {
    LOG(ERROR) << NATIVE_EXCEPTION_IN_WORKER;
    transfer.failure = "Native exception during the transfer";
  }
}

void SynchronizationLoop::Send(std::unique_ptr<InstancesToSynchronize> batch,
                               std::vector<TakenInstance>&& taken, const std::string& synchronizationUuid)
{
  StartSending(std::move(batch), std::move(taken), synchronizationUuid);
  FinishSending();
}

std::vector<std::string> SynchronizationLoop::FinishSending()
{
  if (!sending_)
  {
    return {};
  }

  std::unique_ptr<Transfer> transfer = std::move(sending_);
  if (transfer->thread.joinable())
  {
    transfer->thread.join();
  }

  if (transfer->fatal)
  {
    std::rethrow_exception(transfer->fatal);  // The batch cannot go on either
  }

  const uint64_t count = transfer->count;
  const uint64_t size = transfer->size;
  const bool automatedRecovery = transfer->automatedRecovery;
  const std::vector<std::string>& ids = transfer->ids;
  const std::vector<std::string>& uids = transfer->uids;
  std::vector<TakenInstance>& taken = transfer->taken;
  const std::string& failure = transfer->failure;
  InstancesToSynchronize& batch = *transfer->batch;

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
    return ids;
  }

  const InstancesToSynchronize::Outcome& outcome = batch.GetOutcome();
  switch (outcome.result)
  {
    case InstancesToSynchronize::Outcome::Result_Cancelled:
      return ids;  // Nothing sent, nothing ended: a restart resumes them

    case InstancesToSynchronize::Outcome::Result_Unreachable:
      synchronizationActivity_.RecordBatchFailure(
          outcome.duration, "The destination is unreachable (" + outcome.reason + ")", true);
      Hold(taken, outcome.reason);
      return ids;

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
  return ids;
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

  Send(std::move(batch), std::move(taken), settings.synchronizationUuid);
}

void SynchronizationLoop::PublishReadAhead(size_t readAhead)
{
  readAheadInstances_.store(givenBack_.size() + readAhead, std::memory_order_relaxed);
}

bool SynchronizationLoop::Prepare(Prepared& target, bool readAhead)
{
  TakenInstance first;
  const bool taken = Take(first);
  PublishReadAhead(taken && readAhead ? 1 : 0);
  if (!taken)
  {
    return false;
  }

  // Read once: a change of the options while the batch fills applies to the
  // next batch.
  target.settings = ReadSettings();
  target.taken = {first};

  if (!first.isReplay && !target.settings.automatedRouting)
  {
    MarkEnded(target.taken, target.settings.automatedRecovery);
    return false;
  }

  target.batch = InstancesToSynchronize::CreateFromConfiguration();
  if (target.batch == nullptr)
  {
    MarkEnded(target.taken, target.settings.automatedRecovery);
    return false;  // No destination is connected
  }

  if (!AddSafely(*target.batch, first))
  {
    target.unreadable.push_back(first);
  }

  while (target.batch->GetTotalSize() <= SYNCHRONIZATION_BATCH_SIZE)
  {
    // A stop request is noticed between instances: clear-pending must not
    // wait for thousands of small instances to be read and sent.
    if (!keepRunning_)
    {
      return false;
    }

    TakenInstance next;
    if (!Take(next))
    {
      break;
    }
    PublishReadAhead(readAhead ? target.taken.size() + 1 : 0);

    if (!next.isReplay && !target.settings.automatedRouting)
    {
      MarkEnded({next}, target.settings.automatedRecovery);
      break;
    }

    target.taken.push_back(next);
    if (!AddSafely(*target.batch, next))
    {
      target.unreadable.push_back(next);
    }
  }

  return true;
}

void SynchronizationLoop::GiveBack(Prepared& prepared)
{
  MarkEnded(prepared.unreadable, prepared.settings.automatedRecovery);

  // In their order, before anything taken later
  for (auto it = prepared.taken.rbegin(); it != prepared.taken.rend(); ++it)
  {
    const bool unreadable =
        std::any_of(prepared.unreadable.begin(), prepared.unreadable.end(),
                    [&it](const TakenInstance& instance) { return instance.instanceId == it->instanceId; });
    if (!unreadable)
    {
      givenBack_.push_front(*it);
    }
  }

  prepared.batch.reset();
  prepared.taken.clear();
  prepared.unreadable.clear();
  PublishReadAhead(0);
}

void SynchronizationLoop::RunOnce()
{
  // Whatever way out: nothing is being read ahead once this returns.
  struct ReadAheadEnds
  {
    SynchronizationLoop& loop;
    ~ReadAheadEnds() { loop.PublishReadAhead(0); }
  } readAheadEnds{*this};

  try
  {
    if (!held_.empty())
    {
      Retry();
      return;
    }

    Prepared current;
    if (!Prepare(current, false))
    {
      return;
    }

    for (;;)
    {
      StartSending(std::move(current.batch), std::move(current.taken), current.settings.synchronizationUuid);

      // The next batch is read while this one is on the wire.
      Prepared next;
      bool hasNext = false;
      try
      {
        hasNext = keepRunning_ && Prepare(next, true);
      }
      catch (...)
      {
        FinishSending();
        throw;
      }

      const std::vector<std::string> sent = FinishSending();
      AdvanceCheckpoint(false);

      if (!hasNext)
      {
        return;
      }

      // Read ahead under settings that no longer hold, or holding an instance
      // that the batch just sent may have tagged: taken again, as if it were
      // read only now. A held batch goes first, its followers wait.
      const std::vector<std::string>& nextIds = next.batch->GetInstanceIds();
      const bool overlaps = std::any_of(nextIds.begin(), nextIds.end(),
                                        [&sent](const std::string& id)
                                        { return std::find(sent.begin(), sent.end(), id) != sent.end(); });
      if (!held_.empty() || overlaps || !keepRunning_ || !(ReadSettings() == next.settings))
      {
        GiveBack(next);
        return;
      }

      current = std::move(next);
      PublishReadAhead(0);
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

void SynchronizationLoop::AdvanceCheckpoint(bool force)
{
  if (checkpoint_ != nullptr && ReadSettings().automatedRecovery)
  {
    checkpoint_->Advance(force);
  }
}

void SynchronizationLoop::Run()
{
  while (keepRunning_)
  {
    RunOnce();
    AdvanceCheckpoint(false);
  }

  AdvanceCheckpoint(true);
}
