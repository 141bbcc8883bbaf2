#pragma once

#include "HostAccess/HttpClient.h"
#include "Plugin/BoundedTaskRunner.h"
#include "Plugin/TransferClientBase.h"

#include <json/value.h>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Sends every instance at once to a remote Velkarn server through its REST
// API (POST "<url>/instances", gzip-compressed if asked), then reads the
// stored instance back (GET "<url>/instances/<ID>") to check its SOP Instance
// UID, unless the remote server answered the upload with the identifier under
// which this server stores the instance (AddStoredDicom): both servers derive
// an instance's identifier from its patient, study, series and SOP Instance
// UIDs, so that answer already says that the remote server read the same
// SOP Instance UID. The first failed instance fails the batch, and no
// instance starts after it, unless SetContinueAfterRefusal(true): then only
// an unreachable destination stops the batch, and each refused instance is
// reported on its own.
//
// Up to CONCURRENT_INSTANCES instances travel at once (up to
// MOST_CONCURRENT_INSTANCES small ones), each on a thread
// (upload and verification) of the pool given by UseThreadPool, or of the
// client's own. With compression (instances of SMALLEST_COMPRESSED_INSTANCE
// bytes or more), the instances that follow are compressed meanwhile on up to
// COMPRESSING_INSTANCES threads of their own, each waiting for an upload
// slot once its body is ready: the cores compress while the uploads wait for
// the remote server. AddDicom returns as soon as its instance has a slot in
// the first stage; Execute waits for them all. The client is still used by
// one thread; its threads share the outcome under a mutex.
class VelkarnPeerClient : public TransferClientBase
{
public:
  // Each instance costs one or two round trips (upload, then verification
  // unless the upload's answer verifies it) in which the sender mostly
  // waits: four large instances in flight keep a link of 40 ms round trip
  // busy, while the remote server stores at most four of them at once, and
  // each travels on a connection that the host keeps alive (it keeps eight
  // idle).
  static constexpr size_t CONCURRENT_INSTANCES = 4;

  // Small instances keep the sender waiting for the remote server's answers
  // (one store, with its write and sync, per instance) rather than sending:
  // more of them travel at once, as long as the uploads in flight hold at
  // most SMALL_INSTANCES_BYTES together (Benchmarks/README.md: small
  // instances, and 16 KiB instances over a 40 ms round trip). Larger
  // instances, which gzip and the link keep busy, stay at
  // CONCURRENT_INSTANCES (four of 256 KiB already hold SMALL_INSTANCES_BYTES).
  static constexpr size_t MOST_CONCURRENT_INSTANCES = 8;
  static constexpr uint64_t SMALL_INSTANCES_BYTES = 1024 * 1024;

  // gzip at level 6 is the costliest step of an instance: two threads keep
  // both cores of a small server compressing while the uploads in flight wait
  // for the remote server's answers (with one, compression and storage
  // would take turns). At most six large instances are copied then (four
  // uploading, two compressing or waiting for an upload slot), or ten small
  // ones, all of them of the batch being sent.
  static constexpr size_t COMPRESSING_INSTANCES = 2;

  // Smaller instances travel uncompressed even when compression is on: gzip
  // would take a few hundred bytes off a request that fits in one TCP
  // window (no round trip saved), for a compression, a hand-off to a
  // compression thread and the remote server's inflation (the benchmarks'
  // BM_GzipSmallFileRoundTrip). Such an upload carries the configured
  // headers only, as a client without compression sends it.
  static constexpr size_t SMALLEST_COMPRESSED_INSTANCE = 4096;

  // "url" is the root of the remote REST API (trailing slashes are dropped);
  // "headers" are merged into every request, after the protocol's own
  // headers; "compress" gzips every upload of at least
  // SMALLEST_COMPRESSED_INSTANCE bytes (level 6) and then overrides any
  // configured "Content-Encoding" with "gzip".
  VelkarnPeerClient(const std::string& url, const std::map<std::string, std::string>& headers, bool compress);

  // GET "<url>/system"; true if the answer is a JSON object with a member
  // "Version".
  bool TestConnection() override;

  // Uploads and verifies the instance right away, on a thread of the client
  // (waiting first while CONCURRENT_INSTANCES are in flight), unless an
  // earlier instance of the batch has failed. "dicom" is copied. An upload
  // answer whose "ID" is not made only of letters, digits, '-', '.' and '_'
  // (or is empty, "." or "..") is a bad answer: it never goes into the
  // verification URL. A compression failure raises the compressor's
  // VelkarnException, from the AddDicom or Execute that follows it.
  void AddDicom(const std::string& sopInstanceUid, const std::string& dicom) override;

  // AddDicom; an upload answered with the identifier "instanceId" (not
  // empty) needs no verification request.
  void AddStoredDicom(const std::string& sopInstanceUid, const std::string& dicom,
                      const std::string& instanceId) override;

  // Waits for the instances in flight; no request of its own. True if every
  // instance was sent and verified. The lines of a failed batch are written
  // then, once, as a client sending one instance at a time would write them.
  bool Execute() override;

  void SetContinueAfterRefusal(bool value) override { continueAfterRefusal_ = value; }

  void UseThreadPool(WorkerThreadPool* pool) override { threadPool_ = pool; }

private:
  // What became of one instance.
  struct InstanceResult
  {
    bool success = true;
    bool unreachable = false;       // a transient failure: no answer, 5xx...
    bool cancelled = false;         // the request was cancelled (see SetCancellation)
    std::string reason;             // the reason of a refusal, or of the unreachable destination
    std::vector<std::string> logs;  // error lines, written by WriteFailureLines()
  };

  // Whether a new instance may still start. Requires mutex_.
  bool IsGoingOn() const;

  // What the upload and the verification of one instance need to know.
  struct Instance
  {
    size_t index = 0;  // the instance's rank in the batch
    std::string sopInstanceUid;
    std::string localId;  // its identifier on this server; may be empty
    bool compressed = false;
  };

  // Runs on a compression thread: compresses the instance ("dicom", released
  // once compressed) unless the batch has stopped meanwhile, then waits for
  // an upload slot.
  void Compress(Instance& instance, std::string& dicom);

  // Runs on an upload thread: sends the instance ("body", compressed or not;
  // taken) unless the batch has stopped meanwhile, and records its result
  // under its rank.
  void Transfer(const Instance& instance, std::string& body);

  // Sends one instance's body (taken) and checks what the remote server
  // stored. Touches no state of the client but the constant URL and headers.
  InstanceResult SendInstance(const Instance& instance, std::string& body) const;

  // Performs "request" and parses its answer as JSON into "answer"; false when
  // no answer came, its status was an error, or it is not JSON. Unlike
  // ExecuteHttpClient, an answer that is not JSON is not logged at once: its
  // line goes into "result", so that up to four requests failing at once
  // give the batch's failure one line.
  static bool ExecuteRequest(Json::Value& answer, VelkarnPlugins::HttpClient& request,
                             InstanceResult& result);

  // Called by Execute once every instance has ended: writes the lines of the
  // failures that a client sending one instance at a time would have met,
  // in batch order, up to the first that stops the batch (IsGoingOn). The
  // instances that were in flight when that failure came may have reached
  // the destination meanwhile, or failed too: they stay untagged (the batch
  // failed) and count as errors, but their lines, which would only repeat
  // the reason of the first failure, are not written.
  void WriteFailureLines() const;

  // Records the failure of a compression (or memory exhaustion) for the
  // caller. Requires to be called from a catch block.
  void KeepPendingException();

  // "request" failed: transient statuses make the destination unreachable,
  // others refuse the instance. Called on the thread that made the request,
  // right after it, where the request's transport failure is its own.
  static void DescribeFailedRequest(InstanceResult& result, const VelkarnPlugins::HttpClient& request);

  // Raises the exception of an instance whose compression failed, if any.
  void RaisePendingException();

  bool continueAfterRefusal_ = false;
  WorkerThreadPool* threadPool_ = nullptr;  // not owned
  const bool compress_;
  size_t added_ = 0;  // instances added so far; on the caller's thread

  // Guards the report, which the client's threads read and write only under
  // it (the caller reads GetReport() once Execute has returned and they have
  // ended), and what follows.
  mutable std::mutex mutex_;
  bool success_;                               // guarded by mutex_
  std::exception_ptr pendingException_;        // guarded by mutex_
  std::map<size_t, InstanceResult> failures_;  // by rank in the batch; guarded by mutex_

  // Declared last: destroyed first, so their threads end before the state
  // that they update goes; the compressions go first, as they hand their
  // bodies to the uploads.
  std::unique_ptr<BoundedTaskRunner> uploads_;
  std::unique_ptr<BoundedTaskRunner> compressions_;
};
