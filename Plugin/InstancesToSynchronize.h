#pragma once

#include "Plugin/ServerConfiguration.h"

#include <boost/noncopyable.hpp>

#include <cstdint>
#include <memory>
#include <string>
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
  // The per-instance metadata of the host holding the UUID under which the
  // instance was last sent successfully.
  static const char* const SYNCHRONIZATION_METADATA;  // "4455"

  InstancesToSynchronize(const ServerConfiguration& server, bool automatedDeletion,
                         const std::string& synchronizationUuid);

  // A batch for the active server, with the deletion option and the UUID read
  // together under one PluginConfiguration::Lock; null when no server is
  // active. Must not be called while holding that lock.
  static std::unique_ptr<InstancesToSynchronize> CreateFromConfiguration();

  // Reads the instance from the host and adds it. Adds nothing, silently, when
  // the instance no longer exists or is already tagged with the batch's UUID
  // (exact byte comparison). Raises ErrorCode_BadFileFormat when its
  // description has no SOP Instance UID, and the host's code for any other
  // failure of the host.
  void AddInstance(const std::string& instanceId);

  // Sends the batch. Returns true when the batch is empty (no client is even
  // created) or the destination accepted every instance, which are then
  // tagged or deleted; false when the transfer failed, leaving the instances
  // untagged. The batch is empty afterwards. Exceptions of the client or of
  // the host pass on, the client destroyed; a failure while tagging leaves
  // the later instances untagged.
  bool Execute();

  // Releases the DICOM contents and empties the batch; the server record, the
  // deletion option and the UUID stay.
  void Clear();

  uint64_t GetInstancesCount() const { return instanceIds_.size(); }

  // The bytes of the DICOM files added since the last Clear(); handing a file
  // to the client does not decrease it.
  uint64_t GetTotalSize() const { return totalSize_; }

private:
  // Tags (or deletes) every instance of the batch, in order.
  void MarkAsSynchronized() const;

  const ServerConfiguration server_;
  const bool automatedDeletion_;
  const std::string synchronizationUuid_;

  // Entry i of the three lists describes the same instance.
  std::vector<std::string> instanceIds_;
  std::vector<std::string> dicomContents_;  // emptied once handed to the client
  std::vector<std::string> sopInstanceUids_;
  uint64_t totalSize_;
};
