#pragma once

#include "Plugin/ServerConfiguration.h"
#include "Plugin/SynchronizationSettings.h"
#include "Plugin/WorkerThreadPool.h"

#include <boost/noncopyable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

// One batch of instances travelling to a destination through one transfer
// client: the instances are read from the host, those already tagged with
// the synchronization UUID are skipped, the rest are sent as one unit, and
// after a successful transfer each is tagged in the host (metadata 4455 set
// to the UUID) or deleted from it.
//
// The batch works on its own copies of the server record, the deletion option
// and the UUID, so a connect, disconnect or change of options made while it
// exists does not affect it. Created, filled, executed and destroyed by one
// thread (the watch worker); it takes no lock except in
// CreateFromConfiguration, and makes every host call without any lock held.
class InstancesToSynchronize : public boost::noncopyable
{
public:
  // One instance that the destination refused (or that could not be handed
  // to it), with the reason.
  struct Refusal
  {
    std::string instanceId;
    std::string sopInstanceUid;
    std::string reason;
  };

  // What became of the batch's instances in the last Execute().
  struct Outcome
  {
    enum Result
    {
      Result_Sent,         // every instance accepted
      Result_Failed,       // some or all refused: "accepted" were tagged, "refusals" were not
      Result_Unreachable,  // automated recovery only: nothing is known, nothing was tagged
      Result_Cancelled     // abandoned (a stop, another destination): nothing tagged
    };

    Result result = Result_Sent;
    uint64_t accepted = 0;          // instances that count as sent
    std::vector<Refusal> refusals;  // instances that count as errors
    std::string reason;             // why the destination was unreachable
    bool unreachable = false;       // no usable answer (whatever the option), per the client's report
    // From the first instance handed to the client (the peer protocol uploads
    // each one then) to the transfer's outcome.
    std::chrono::microseconds duration{0};
    // Result_Unreachable: the wait that the destination asked for (zero when
    // it did not), and the SOP Instance UIDs that it may hold all the same
    // (acknowledged, or in a request whose answer was lost).
    std::chrono::seconds retryAfter{0};
    std::set<std::string> possiblyStored;
  };

  // The per-instance metadata of the host holding the UUID under which the
  // instance was last sent successfully.
  static const char* const SYNCHRONIZATION_METADATA;  // "4455"

  InstancesToSynchronize(const ServerConfiguration& server, bool automatedDeletion,
                         const std::string& synchronizationUuid);

  // What AddInstance() did with an instance.
  enum AddResult
  {
    AddResult_Added,
    AddResult_Gone,         // deleted meanwhile: nothing to send
    AddResult_AlreadySent,  // tagged with the batch's UUID, or already in the batch
    AddResult_UidInBatch,   // another instance of the batch has its SOP Instance UID
    AddResult_Refused       // cannot leave the host as it is: GetLastRefusal() says why
  };

  // Why every instance is refused while de-identification is on without a
  // de-identifier (no key yet): nothing identifiable may leave while the
  // administrator asked for de-identification.
  static const char* const DEIDENTIFICATION_UNAVAILABLE;

  // A batch for the active server of "settings", with their deletion and
  // recovery options and their UUID; null when no server is active.
  static std::unique_ptr<InstancesToSynchronize> Create(const SynchronizationSettings& settings);

  // Create() with the settings published last (PluginConfiguration).
  static std::unique_ptr<InstancesToSynchronize> CreateFromConfiguration();

  // With automated recovery, an unreachable destination leaves the batch
  // untagged and uncounted (Outcome::Result_Unreachable) so that it can be
  // tried again, and refused instances are told apart from the accepted
  // ones, which are tagged. Without it, any failure fails the whole batch.
  void SetAutomatedRecovery(bool value) { automatedRecovery_ = value; }
  bool IsAutomatedRecovery() const { return automatedRecovery_; }

  // With de-identification on, an instance leaves the host only
  // de-identified by "deidentifier": the batch holds its new bytes and new
  // SOP Instance UID (by which the destination acknowledges it), while the
  // original is tagged or deleted as usual. An instance that cannot be made
  // safe, or every instance when "deidentifier" is null, is refused
  // (AddResult_Refused) instead of being sent as it is.
  void SetDeidentification(bool enabled, std::shared_ptr<const Deidentification::Deidentifier> deidentifier)
  {
    deidentification_ = enabled;
    deidentifier_ = std::move(deidentifier);
  }

  // Asked by Execute() between the instances handed to the client, and by
  // the host during every request of the transfer: once it answers true
  // (the worker stops, the destination changed) the transfer is abandoned
  // and Execute() gives Outcome::Result_Cancelled, with nothing tagged, so
  // that neither a stop nor a change of destination waits for a destination
  // that does not answer. So does a request that the host cancels (it is
  // stopping). Empty: never cancelled.
  void SetCancellation(const std::function<bool()>& isCancelled) { isCancelled_ = isCancelled; }

  // The SOP Instance UIDs of the instances of this batch that an earlier
  // attempt may have delivered (Outcome::possiblyStored of the attempts of a
  // held batch): a destination that answers it already holds one of them
  // holds this very instance, which then counts as sent. Any other "already
  // held" is a refusal: two different instances can share a UID.
  void SetPossiblyStoredBefore(const std::set<std::string>& uids) { possiblyStoredBefore_ = uids; }

  // The threads on which the client may run its instances (the watch
  // worker's pool; not owned, it outlives the batch). Null: the client's own.
  void SetThreadPool(WorkerThreadPool* pool) { threadPool_ = pool; }

  // Reads the instance from the host and adds it. Adds nothing, silently, when
  // the instance no longer exists, is already in the batch, or is already
  // tagged with the batch's UUID (exact byte comparison). Adds nothing either
  // when another instance of the batch has the same SOP Instance UID: a
  // destination acknowledges instances by their UID, so one acknowledgement
  // must name exactly one instance; the caller sends it with the next batch.
  // With de-identification on, an instance that is neither gone nor already
  // sent is refused (AddResult_Refused, GetLastRefusal()), without reading
  // its file. Raises ErrorCode_BadFileFormat when its description has no SOP
  // Instance UID, and the host's code for any other failure of the host.
  AddResult AddInstance(const std::string& instanceId);

  // Sends the batch. Returns true when the batch is empty (no client is even
  // created) or the destination accepted every instance; false otherwise,
  // GetOutcome() telling what became of each instance. Nothing is tagged
  // yet: MarkDelivered() does it, so that a caller with two batches on the
  // wire tags them in order. The batch is empty afterwards. Exceptions of the
  // client pass on, the client destroyed.
  bool Send();

  // Tags (or deletes) the instances that the last Send() counted as
  // accepted, once. A failure to tag or delete one of them is logged and the
  // instance still counts as accepted (it was sent); the others are still
  // tagged.
  void MarkDelivered();

  // Send(), then MarkDelivered().
  bool Execute();

  // The instance that the last AddResult_Refused was about, and why.
  const Refusal& GetLastRefusal() const { return lastRefusal_; }

  // The outcome of the last Execute().
  const Outcome& GetOutcome() const { return outcome_; }

  // Releases the DICOM contents and empties the batch; the server record, the
  // deletion option and the UUID stay.
  void Clear();

  uint64_t GetInstancesCount() const { return instanceIds_.size(); }

  // The host identifiers and SOP Instance UIDs of the added instances, in
  // order (entry i of both describes the same instance). The UIDs are those
  // sent: the pseudonyms with de-identification on.
  const std::vector<std::string>& GetInstanceIds() const { return instanceIds_; }
  const std::vector<std::string>& GetSopInstanceUids() const { return sopInstanceUids_; }

  // The bytes of the DICOM files added since the last Clear(); handing a file
  // to the client does not decrease it.
  uint64_t GetTotalSize() const { return totalSize_; }

private:
  // Keeps for MarkDelivered() the instances of the batch whose SOP Instance
  // UID is not in "refused", in order; returns how many.
  uint64_t SelectAccepted(const std::map<std::string, std::string>& refused);

  // Fills outcome_ from the client's report after a failed transfer.
  void ReadFailure(const TransferReport& report);

  // The instances that the report refuses, but those that the destination
  // holds because an earlier attempt delivered them.
  std::map<std::string, std::string> GetRefusals(const TransferReport& report) const;

  const ServerConfiguration server_;
  const bool automatedDeletion_;
  const std::string synchronizationUuid_;
  bool automatedRecovery_ = false;
  bool deidentification_ = false;
  std::shared_ptr<const Deidentification::Deidentifier> deidentifier_;
  Refusal lastRefusal_;
  std::function<bool()> isCancelled_;
  std::set<std::string> possiblyStoredBefore_;
  WorkerThreadPool* threadPool_ = nullptr;
  Outcome outcome_;
  std::unordered_set<std::string> addedIds_;
  std::unordered_set<std::string> addedUids_;

  // Entry i of the three lists describes the same instance.
  std::vector<std::string> instanceIds_;
  std::vector<std::string> dicomContents_;  // emptied once handed to the client
  std::vector<std::string> sopInstanceUids_;
  uint64_t totalSize_;

  std::vector<std::string> accepted_;  // by the last Send(), not tagged yet
};
