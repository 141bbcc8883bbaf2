#include "Plugin/SynchronizationLoop.h"

#include "Plugin/PendingInstance.h"
#include "Plugin/PluginConfiguration.h"
#include "Plugin/SynchronizationActivity.h"
#include "Plugin/SynchronizationWorkers.h"
#include "VelkarnFramework/Sources/Logging.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <unordered_set>

namespace
{
const char* const EXCEPTION_IN_WORKER = "Exception encountered in synchronization threads: ";
const char* const NATIVE_EXCEPTION_IN_WORKER = "Native exception encountered in synchronization threads";

const std::chrono::milliseconds MAX_BACKOFF = std::chrono::minutes(5);

// How often a batch read ahead looks whether the one on the wire has ended.
const int32_t READ_AHEAD_POLL = 10;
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
  for (const std::unique_ptr<Transfer>& transfer : sending_)
  {
    transfer->finished.wait();
  }

  try
  {
    ReturnHeld();
  }
  catch (...)
  {
    // Memory exhausted: the held instances are lost for this process; with
    // AutomatedRecovery the delivery checkpoint still holds them back.
  }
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

bool SynchronizationLoop::Take(TakenInstance& target, int32_t wait)
{
  std::unique_ptr<Velkarn::IDynamicObject> element(queue_.Take(wait));
  if (element == nullptr)
  {
    return false;
  }

  const PendingInstance* instance = dynamic_cast<const PendingInstance*>(element.get());
  if (instance == nullptr)
  {
    queue_.Release(1);  // Not an instance: nothing to do with it
    return false;
  }

  target.instanceId = instance->GetInstanceId();
  target.isReplay = instance->IsReplay();
  return true;
}

bool SynchronizationLoop::TakeForBatch(TakenInstance& target, const Transfer* onTheWire)
{
  if (onTheWire == nullptr)
  {
    return Take(target, PENDING_QUEUE_WAIT);
  }

  // Instances that arrive while a batch travels fill the next one, up to the
  // threshold: a steady trickle still makes full batches. Once the batch on
  // the wire has ended it is accounted for first, then the next one goes on
  // filling as any batch (Fill).
  while (!HasEnded(*onTheWire))
  {
    if (Take(target, READ_AHEAD_POLL))
    {
      return true;
    }
    if (!keepRunning_)
    {
      return false;
    }
  }
  return Take(target, -1);
}

void SynchronizationLoop::PutBack(const std::vector<TakenInstance>& instances, uint64_t taken)
{
  std::vector<std::unique_ptr<Velkarn::IDynamicObject>> elements;
  elements.reserve(instances.size());
  for (const TakenInstance& instance : instances)
  {
    elements.emplace_back(new PendingInstance(instance.instanceId, instance.isReplay));
  }
  queue_.PutBack(std::move(elements), taken);
}

void SynchronizationLoop::GiveBack(Prepared& prepared)
{
  if (!prepared.taken.empty())
  {
    PutBack(prepared.taken, prepared.fromQueue ? prepared.taken.size() : 0);
  }
  prepared = Prepared();
}

void SynchronizationLoop::Drop(const std::vector<TakenInstance>& instances,
                               const SynchronizationSettings& settings, uint64_t taken)
{
  countDropped_.fetch_add(instances.size(), std::memory_order_relaxed);
  queue_.Release(taken);
  MarkEnded(instances, settings.automatedRecovery);
}

void SynchronizationLoop::RecordFailure(const std::string& instanceId, const std::string& sopInstanceUid,
                                        const std::string& reason)
{
  failures_.Add(instanceId, sopInstanceUid, reason, std::time(nullptr));
}

bool SynchronizationLoop::Add(Prepared& target, const TakenInstance& instance)
{
  // One unreadable instance (a description without SOP Instance UID, a host
  // error) must not take the rest of its batch with it.
  try
  {
    switch (target.batch->AddInstance(instance.instanceId))
    {
      case InstancesToSynchronize::AddResult_Added:
        target.added.push_back(instance);
        return true;

      case InstancesToSynchronize::AddResult_Gone:
        target.gone++;
        return true;

      case InstancesToSynchronize::AddResult_AlreadySent:
        target.alreadySent++;
        return true;

      case InstancesToSynchronize::AddResult_Refused:
        target.refused.push_back(target.batch->GetLastRefusal());
        return true;

      case InstancesToSynchronize::AddResult_UidInBatch:
        target.taken.pop_back();
        PutBack({instance}, target.fromQueue ? 1 : 0);
        return false;
    }
  }
  catch (const Velkarn::VelkarnException& e)
  {
    target.unreadable.push_back(Unreadable{instance.instanceId,
                                           std::string("Cannot read the instance: ") + e.What(),
                                           std::string(EXCEPTION_IN_WORKER) + e.What()});
    return true;
  }
  catch (const std::bad_alloc&)
  {
    target.unreadable.push_back(Unreadable{instance.instanceId, "Cannot read the instance: not enough memory",
                                           NATIVE_EXCEPTION_IN_WORKER});
    return true;
  }
  catch (...)
  {
    target.unreadable.push_back(
        Unreadable{instance.instanceId, "Cannot read the instance", NATIVE_EXCEPTION_IN_WORKER});
    return true;
  }

  return true;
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

void SynchronizationLoop::Hold(std::vector<TakenInstance>& taken, const std::string& reason,
                               std::chrono::seconds retryAfter)
{
  attempts_++;

  const std::chrono::milliseconds backoff = GetBackoff(initialBackoff_, attempts_);

  // Jitter: between half and the whole of the back-off, so that sites cut off
  // by the same outage do not all come back at the same instant. A wait that
  // the destination asked for is a minimum.
  const auto half = backoff.count() / 2;
  const std::chrono::milliseconds delay = std::max<std::chrono::milliseconds>(
      std::chrono::milliseconds(
          half + std::uniform_int_distribution<int64_t>(0, std::max<int64_t>(half, 0))(jitter_)),
      retryAfter);

  retryTime_ = std::chrono::steady_clock::now() + delay;
  SetHeld(std::move(taken));

  LOG(WARNING) << "Zenbar Cloud plugin: The destination is unreachable (" << reason << "), " << held_.size()
               << " DICOM instance(s) will be sent again in " << delay.count() << "ms";
}

void SynchronizationLoop::Commit(Prepared& prepared)
{
  for (const Unreadable& instance : prepared.unreadable)
  {
    LOG(ERROR) << instance.logLine;
    RecordFailure(instance.instanceId, "", instance.reason);
  }
  countErrors_.fetch_add(prepared.unreadable.size(), std::memory_order_relaxed);

  // One line for the batch: with de-identification on and no key, every
  // instance is refused, and a line each would flood the log.
  for (const InstancesToSynchronize::Refusal& refusal : prepared.refused)
  {
    RecordFailure(refusal.instanceId, refusal.sopInstanceUid, refusal.reason);
  }
  if (!prepared.refused.empty())
  {
    std::map<std::string, size_t> reasons;
    for (const InstancesToSynchronize::Refusal& refusal : prepared.refused)
    {
      reasons[refusal.reason]++;
    }
    for (const auto& reason : reasons)
    {
      LOG(WARNING) << "Zenbar Cloud plugin: " << reason.second
                   << " DICOM instance(s) refused: " << reason.first;
    }
    countErrors_.fetch_add(prepared.refused.size(), std::memory_order_relaxed);
    countDeidentificationRefused_.fetch_add(prepared.refused.size(), std::memory_order_relaxed);
  }
  countDropped_.fetch_add(prepared.gone, std::memory_order_relaxed);
  countSkipped_.fetch_add(prepared.alreadySent, std::memory_order_relaxed);
  if (prepared.settings->deidentification.enabled)
  {
    countDeidentified_.fetch_add(prepared.added.size(), std::memory_order_relaxed);
  }

  // The instances that are not in the batch have ended (an identifier taken
  // twice ends with the copy that travels).
  std::unordered_set<std::string> inBatch;
  for (const TakenInstance& instance : prepared.added)
  {
    inBatch.insert(instance.instanceId);
  }

  std::vector<TakenInstance> ended;
  for (const TakenInstance& instance : prepared.taken)
  {
    if (inBatch.count(instance.instanceId) == 0)
    {
      ended.push_back(instance);
    }
  }
  MarkEnded(ended, prepared.settings->automatedRecovery);
}

void SynchronizationLoop::StartSending(Prepared& prepared)
{
  Commit(prepared);

  std::unique_ptr<Transfer> transfer(new Transfer);
  InstancesToSynchronize& batch = *prepared.batch;
  transfer->count = batch.GetInstancesCount();
  transfer->size = batch.GetTotalSize();
  transfer->automatedRecovery = batch.IsAutomatedRecovery();
  transfer->ids = batch.GetInstanceIds();
  transfer->uids = batch.GetSopInstanceUids();
  transfer->added = std::move(prepared.added);
  transfer->batch = std::move(prepared.batch);
  // A stop, or another destination, abandons the transfer (a destination
  // that never answers holds nobody up); its instances go back to the queue.
  // So does the failure of the batch before it.
  const std::atomic<bool>& keepRunning = keepRunning_;
  const std::atomic<bool>& abandoned = transfer->abandoned;
  const uint64_t destination = prepared.settings->destinationGeneration;
  transfer->destinationGeneration = destination;
  transfer->synchronizationUuid = prepared.settings->synchronizationUuid;
  transfer->batch->SetCancellation(
      [&keepRunning, &abandoned, destination]
      {
        return !keepRunning.load() || abandoned.load() ||
               PluginConfiguration::GetDestinationGeneration() != destination;
      });
  transfer->batch->SetThreadPool(&pool_);  // The peer client's uploads too

  // In flight before they leave the pending count: never counted nowhere.
  if (transfer->count > 0)
  {
    synchronizationActivity_.StartSending(transfer->count);
  }
  if (prepared.fromQueue)
  {
    queue_.Release(prepared.taken.size());
  }
  else
  {
    EndRetrying();  // A retry: on the wire now
  }
  prepared = Prepared();

  Transfer& started = *transfer;
  sending_.push_back(std::move(transfer));
  if (started.count == 0)
  {
    started.done.set_value();  // Every instance was sent already: nothing travels
    return;
  }

  try
  {
    // Without a thread to be had, the pool runs it here: no read-ahead then
    // (nor a second batch on the wire).
    pool_.Submit([&started] { Execute(started); });
  }
  catch (...)
  {
    Execute(started);  // Out of memory for the task itself
  }
}

bool SynchronizationLoop::HasEnded(const Transfer& transfer)
{
  return transfer.finished.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void SynchronizationLoop::Execute(Transfer& transfer)
{
  try
  {
    transfer.batch->Send();  // Tagged once the batches before it are accounted for
  }
  catch (const Velkarn::VelkarnException& e)
  {
    LOG(ERROR) << EXCEPTION_IN_WORKER << e.What();
    transfer.failure = e.What();
  }
  catch (const std::bad_alloc&)
  {
    LOG(ERROR) << NATIVE_EXCEPTION_IN_WORKER;
    transfer.failure = "Not enough memory for the transfer";
  }
  catch (...)
  {
    LOG(ERROR) << NATIVE_EXCEPTION_IN_WORKER;
    transfer.failure = "Native exception during the transfer";
  }

  transfer.done.set_value();
}

void SynchronizationLoop::AbandonNewer()
{
  if (sending_.empty())
  {
    return;
  }

  std::unique_ptr<Transfer> transfer = std::move(sending_.back());
  sending_.pop_back();
  transfer->abandoned = true;
  transfer->finished.wait();

  // Whatever it delivered is not tagged: it travels again after the batch
  // before it.
  PutBack(transfer->added, 0);
  if (transfer->count > 0)
  {
    synchronizationActivity_.EndSending(transfer->count);
  }
}

std::vector<std::string> SynchronizationLoop::FinishSending(Prepared* readAhead)
{
  if (sending_.empty())
  {
    return {};
  }

  std::unique_ptr<Transfer> transfer = std::move(sending_.front());
  sending_.pop_front();
  transfer->finished.wait();

  // What the earlier attempts of a retried batch may have delivered; kept
  // only if this attempt is held again.
  std::set<std::string> possiblyStored;
  possiblyStored.swap(heldPossiblyStored_);

  if (transfer->count == 0)
  {
    return {};
  }

  // Out of flight once counted elsewhere, never before.
  struct Landed
  {
    const uint64_t count;
    ~Landed() { synchronizationActivity_.EndSending(count); }
  } landed{transfer->count};

  const uint64_t count = transfer->count;
  const bool automatedRecovery = transfer->automatedRecovery;
  const std::vector<std::string>& ids = transfer->ids;
  const std::vector<std::string>& uids = transfer->uids;
  const std::string& failure = transfer->failure;

  if (!failure.empty())
  {
    // A transfer that raised counts its instances as errors, whatever it
    // may have sent: none is tagged.
    transferedSize_.fetch_add(transfer->size, std::memory_order_relaxed);
    countErrors_.fetch_add(count, std::memory_order_relaxed);
    for (size_t i = 0; i < ids.size(); i++)
    {
      RecordFailure(ids[i], uids[i], failure);
    }
    synchronizationActivity_.RecordBatchError(failure);
    MarkEnded(transfer->added, automatedRecovery);
    batchesEnded_.fetch_add(1, std::memory_order_relaxed);
    return ids;
  }

  const InstancesToSynchronize::Outcome& outcome = transfer->batch->GetOutcome();
  switch (outcome.result)
  {
    case InstancesToSynchronize::Outcome::Result_Cancelled:
    {
      // A stop or another destination: taken again (by the next worker, or
      // for the new destination) before anything read after them. Nothing
      // counted: they will travel again.
      if (readAhead != nullptr)
      {
        GiveBack(*readAhead);
      }
      AbandonNewer();
      PutBack(transfer->added, 0);

      // Cancelled by the host (it is stopping) rather than by this loop:
      // not tried again at once, and not at all once the worker stops.
      const SettingsPointer settings = PluginConfiguration::GetSettings();
      if (keepRunning_ && settings->destinationGeneration == transfer->destinationGeneration)
      {
        PluginConfiguration::WaitForNewSettings(
            settings->generation, std::chrono::steady_clock::now() + std::chrono::seconds(1), keepRunning_);
      }
      return ids;
    }

    case InstancesToSynchronize::Outcome::Result_Unreachable:
      synchronizationActivity_.RecordBatchFailure(
          outcome.duration, "The destination is unreachable (" + outcome.reason + ")", true);
      if (readAhead != nullptr)
      {
        GiveBack(*readAhead);  // The held batch goes first, its followers wait
      }
      AbandonNewer();
      heldUuid_ = transfer->synchronizationUuid;
      possiblyStored.insert(outcome.possiblyStored.begin(), outcome.possiblyStored.end());
      heldPossiblyStored_.swap(possiblyStored);
      Hold(transfer->added, outcome.reason, outcome.retryAfter);
      return ids;

    default:
      break;
  }

  try
  {
    transfer->batch->MarkDelivered();
  }
  catch (...)
  {
    // Memory exhausted: untagged, they are sent again by a later replay.
    LOG(ERROR) << NATIVE_EXCEPTION_IN_WORKER;
  }

  RecordOutcome(outcome, count);
  transferedSize_.fetch_add(transfer->size, std::memory_order_relaxed);
  countSuccess_.fetch_add(outcome.accepted, std::memory_order_relaxed);
  countErrors_.fetch_add(outcome.refusals.size(), std::memory_order_relaxed);
  std::unordered_set<std::string> refused;
  for (const InstancesToSynchronize::Refusal& refusal : outcome.refusals)
  {
    RecordFailure(refusal.instanceId, refusal.sopInstanceUid, refusal.reason);
    refused.insert(refusal.instanceId);
  }
  for (const std::string& id : ids)
  {
    if (refused.count(id) == 0)
    {
      failures_.Remove(id);  // Delivered: failed no more
    }
  }

  MarkEnded(transfer->added, automatedRecovery);
  batchesEnded_.fetch_add(1, std::memory_order_relaxed);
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
  synchronizationActivity_.RecordBatchFailure(outcome.duration, reason, outcome.unreachable,
                                              outcome.accepted);
}

void SynchronizationLoop::Retry()
{
  // Woken by a new publication of the settings or a stop, not by polling.
  while (keepRunning_ && std::chrono::steady_clock::now() < retryTime_)
  {
    const SettingsPointer now = PluginConfiguration::GetSettings();
    if (!now->automatedRecovery || !now->HasActiveServer() || now->synchronizationUuid != heldUuid_)
    {
      break;  // Switched off, disconnected or another destination: no more waiting
    }

    PluginConfiguration::WaitForNewSettings(now->generation, retryTime_, keepRunning_);
  }

  if (!keepRunning_)
  {
    return;  // RunOnce() puts the held batch back in the queue
  }

  // Still counted as retrying until they are on the wire, dropped or back
  // in the queue.
  std::vector<TakenInstance> instances;
  instances.swap(held_);

  Prepared retry;
  retry.fromQueue = false;
  retry.settings = PluginConfiguration::GetSettings();
  retry.batch = InstancesToSynchronize::Create(*retry.settings);
  if (retry.batch == nullptr)
  {
    // Disconnected: dropped, as any instance that finds no destination
    heldPossiblyStored_.clear();
    Drop(instances, *retry.settings, 0);
    EndRetrying();
    attempts_ = 0;
    return;
  }

  retry.batch->SetPossiblyStoredBefore(heldPossiblyStored_);

  for (size_t i = 0; i < instances.size(); i++)
  {
    if (!keepRunning_)
    {
      // Those not read yet follow those already read, in order.
      heldPossiblyStored_.clear();
      retry.taken.insert(retry.taken.end(), instances.begin() + i, instances.end());
      GiveBack(retry);
      EndRetrying();
      return;
    }

    retry.taken.push_back(instances[i]);
    Add(retry, instances[i]);
  }

  StartSending(retry);
  FinishSending(nullptr);
}

bool SynchronizationLoop::Prepare(Prepared& target, const Transfer* onTheWire)
{
  TakenInstance first;
  if (!TakeForBatch(first, onTheWire))
  {
    return false;
  }

  // Read once: a change of the settings while the batch fills applies to
  // the next batch (and gives back a batch read ahead).
  target.settings = PluginConfiguration::GetSettings();
  target.taken.push_back(first);

  if ((!first.isReplay && !target.settings->automatedRouting) || !target.settings->HasActiveServer())
  {
    // A batch read ahead decides nothing: the settings may change before it
    // is sent.
    if (onTheWire == nullptr)
    {
      if (!first.isReplay && !target.settings->HasActiveServer())
      {
        // Only a replay sends it once a destination is connected again.
        countArrivedDisconnected_.fetch_add(1, std::memory_order_relaxed);
      }
      Drop(target.taken, *target.settings, 1);
      target = Prepared();
    }
    else
    {
      GiveBack(target);
    }
    return false;
  }

  target.batch = InstancesToSynchronize::Create(*target.settings);
  target.closed = !Add(target, first);
  return Fill(target, onTheWire);
}

bool SynchronizationLoop::Fill(Prepared& target, const Transfer* onTheWire)
{
  while (!target.closed && target.batch->GetTotalSize() <= SYNCHRONIZATION_BATCH_SIZE)
  {
    // A stop request is noticed between instances: clear-pending must not
    // wait for thousands of small instances to be read and sent.
    if (!keepRunning_)
    {
      GiveBack(target);
      return false;
    }

    TakenInstance next;
    const auto waitingSince = std::chrono::steady_clock::now();
    if (!TakeForBatch(next, onTheWire))
    {
      // A batch read ahead goes on filling once the one on the wire has
      // ended, unless the queue has already stayed empty for the queue wait
      // meanwhile.
      target.closed = (onTheWire == nullptr || std::chrono::steady_clock::now() - waitingSince >=
                                                   std::chrono::milliseconds(PENDING_QUEUE_WAIT));
      return true;
    }

    if (PluginConfiguration::GetSettingsGeneration() != target.settings->generation)
    {
      // Taken under settings that no longer hold (a forced replay renews the
      // UUID and queues everything again): it starts the next batch, under
      // the new ones, lest it be skipped as sent under the old UUID.
      PutBack({next}, target.fromQueue ? 1 : 0);
      target.closed = true;
    }
    else if (!next.isReplay && !target.settings->automatedRouting)
    {
      // Closes the batch, and is dropped once it is taken for the next one.
      if (onTheWire == nullptr)
      {
        Drop({next}, *target.settings, 1);
      }
      else
      {
        PutBack({next}, 1);
      }
      target.closed = true;
    }
    else
    {
      target.taken.push_back(next);
      target.closed = !Add(target, next);
    }
  }

  return true;
}

bool SynchronizationLoop::MayJoin(const Prepared& readAhead) const
{
  if (!(readAhead.closed || readAhead.batch->GetTotalSize() > SYNCHRONIZATION_BATCH_SIZE) || !held_.empty() ||
      !keepRunning_ || sending_.size() != 1 ||
      PluginConfiguration::GetSettings()->generation != readAhead.settings->generation)
  {
    return false;
  }

  const std::vector<std::string>& onTheWire = sending_.front()->ids;
  const std::unordered_set<std::string> travelling(onTheWire.begin(), onTheWire.end());
  return std::none_of(readAhead.taken.begin(), readAhead.taken.end(),
                      [&travelling](const TakenInstance& instance)
                      { return travelling.count(instance.instanceId) != 0; });
}

void SynchronizationLoop::SendWithReadAhead(Prepared& current)
{
  StartSending(current);

  while (!sending_.empty())
  {
    // The next batch is read while the last one is on the wire (not while
    // two are), and joins it there once full.
    Prepared next;
    bool hasNext = false;
    std::vector<std::string> sent;
    try
    {
      hasNext = sending_.size() == 1 && keepRunning_ && Prepare(next, sending_.back().get());
      if (hasNext && MayJoin(next))
      {
        StartSending(next);
        hasNext = false;
      }
      sent = FinishSending(hasNext ? &next : nullptr);
    }
    catch (...)
    {
      GiveBack(next);  // The batches on the wire go back before it (RunOnce)
      throw;
    }
    AdvanceCheckpoint(false);

    if (!hasNext || next.taken.empty())
    {
      continue;  // The newer batch on the wire, if any, is the last one now
    }

    // Read ahead under settings that no longer hold, or holding an instance
    // that the batch just sent may have tagged: taken again, as if it were
    // read only now.
    const std::unordered_set<std::string> sentIds(sent.begin(), sent.end());
    const bool overlaps = std::any_of(next.taken.begin(), next.taken.end(),
                                      [&sentIds](const TakenInstance& instance)
                                      { return sentIds.count(instance.instanceId) != 0; });
    if (!held_.empty() || overlaps || !keepRunning_ ||
        PluginConfiguration::GetSettings()->generation != next.settings->generation)
    {
      GiveBack(next);
      return;
    }

    // Now the batch to be sent next: it fills as any batch.
    if (!Fill(next, nullptr))
    {
      return;  // Given back: a stop
    }
    StartSending(next);
  }
}

void SynchronizationLoop::ReturnHeld()
{
  if (held_.empty())
  {
    return;
  }

  // Not ended: with AutomatedRecovery the checkpoint still holds them back,
  // and the next worker takes them first.
  PutBack(held_, 0);
  held_.clear();
  heldPossiblyStored_.clear();
  EndRetrying();
}

void SynchronizationLoop::EndRetrying()
{
  retryingInstances_.store(0, std::memory_order_relaxed);
  synchronizationActivity_.EndRetrying();
}

void SynchronizationLoop::RunOnce()
{
  Prepared current;

  try
  {
    if (!held_.empty())
    {
      Retry();
    }
    else if (Prepare(current, nullptr))
    {
      SendWithReadAhead(current);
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

  try
  {
    // After a fault (memory exhausted): nothing taken stays in this
    // iteration's hands. A transfer that was not accounted for goes back as
    // a whole, behind the one before it: what it did send is sent again.
    GiveBack(current);
    while (!sending_.empty())
    {
      AbandonNewer();
    }

    if (!keepRunning_)
    {
      ReturnHeld();
    }

    if (failuresWriter_)
    {
      failures_.Save(failuresWriter_);  // Nothing written when nothing changed
    }
  }
  catch (...)
  {
    LOG(ERROR) << NATIVE_EXCEPTION_IN_WORKER;
  }
}

void SynchronizationLoop::AdvanceCheckpoint(bool force)
{
  if (checkpoint_ != nullptr && PluginConfiguration::GetSettings()->automatedRecovery)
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
