#pragma once

#include <boost/noncopyable.hpp>

#include <cstdint>
#include <mutex>
#include <string>

// How the last verification of the delivered instances went (Verify:
// "/api/verify"), for "/api/status". Thread-safe: the verification worker
// writes, REST handlers read; every call takes the object's own mutex (an
// innermost lock).
class VerificationProgress : public boost::noncopyable
{
public:
  enum State
  {
    State_Idle,     // never started since start-up
    State_Running,  // the worker is at it
    State_Done,     // every study was checked
    State_Stopped,  // clear-pending, a disconnect, another destination or a stop ended it
    State_Failed    // the destination or the host could not answer: "failure" says why
  };

  struct Snapshot
  {
    State state = State_Idle;
    uint64_t studiesChecked = 0;
    uint64_t instancesMissing = 0;      // tagged here, not held by the destination
    uint64_t instancesQueuedAgain = 0;  // of those, queued to be sent again
    std::string failure;
    std::string user;  // who started it, as the audit trail names users
  };

  // "Idle", "Running", "Done", "Stopped", "Failed".
  static const char* GetStateName(State state);

  // Starts a new run (counters back to zero) for "user"; false, nothing
  // changed, while one is running.
  bool Start(const std::string& user);

  void AddStudyChecked(uint64_t missing, uint64_t queuedAgain);

  // Ends the running verification.
  void End(State state, const std::string& failure = std::string());

  Snapshot GetSnapshot() const;

private:
  mutable std::mutex mutex_;
  Snapshot state_;
};

// Process-wide; lives until the library is unloaded.
extern VerificationProgress verificationProgress_;
