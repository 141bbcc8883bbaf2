#pragma once

#include "Plugin/ConnectionCheck.h"
#include "Plugin/TransferReport.h"

#include <boost/noncopyable.hpp>

#include <functional>
#include <string>

class WorkerThreadPool;

// One upload protocol towards one remote destination. A client is made for
// one batch (or one connection test), used by one thread from construction
// to destruction, and then destroyed: construct, AddDicom once per instance,
// Execute once. Clients share no state and take no locks.
class ITransferClient : public boost::noncopyable
{
public:
  virtual ~ITransferClient() = default;

  // One GET request to a protocol-specific path. True only if the request
  // succeeds and its answer is JSON of the expected shape. Never raises
  // because of the remote side (failed transport, error status, malformed
  // answer); it does not touch the batch state.
  virtual bool TestConnection() = 0;

  // After a TestConnection() that returned false: why, in one sentence for
  // the administrator (the HTTP status and what it usually means, or the
  // transport failure; see Plugin/ConnectionCheck.h), never a credential nor
  // the URL, and whether the destination was unreachable. Empty after a
  // successful test.
  virtual const ConnectionTestFailure& GetConnectionTestFailure() const = 0;

  // Adds one instance to the batch. The client keeps no reference to either
  // argument: the caller may free the DICOM bytes as soon as this returns.
  // Raises ErrorCode_BadSequenceOfCalls after Execute.
  virtual void AddDicom(const std::string& sopInstanceUid, const std::string& dicom) = 0;

  // AddDicom for an instance that this server stores under "instanceId",
  // for the protocols that can make use of its identifier (the peer protocol
  // spares reading back an instance that the remote server stored under the
  // same identifier); the others ignore it.
  virtual void AddStoredDicom(const std::string& sopInstanceUid, const std::string& dicom,
                              const std::string& instanceId)
  {
    (void)instanceId;
    AddDicom(sopInstanceUid, dicom);
  }

  // Completes the batch. True only if the remote side acknowledged every
  // instance added; the reasons of a failure are logged by the client.
  // Raises ErrorCode_BadSequenceOfCalls when called a second time.
  virtual bool Execute() = 0;

  // What is known of the outcome beyond the result of Execute(): an
  // unreachable destination, a refused batch, refused instances. Complete
  // once Execute() has returned; empty while everything succeeds.
  virtual const TransferReport& GetReport() const = 0;

  // Whether the instances that follow one refused instance are still sent,
  // for the protocols that send instances one by one. Off by default: the
  // first failure ends the batch. Call before the first AddDicom.
  virtual void SetContinueAfterRefusal(bool value) = 0;

  // The threads on which a client that sends instances at once runs them:
  // the watch worker's pool, which outlives the client (null: threads of the
  // client's own). Call before the first AddDicom; the others ignore it.
  virtual void UseThreadPool(WorkerThreadPool* pool) { (void)pool; }

  // Handed to every request of the transfer (HttpClient::SetCancellation):
  // once it answers true, the request in flight is abandoned and the batch
  // fails with a report that IsCancelled(). Call before the first AddDicom.
  virtual void SetCancellation(const std::function<bool()>& isCancelled) = 0;
};
