/*
 * Keeps one mutex-guarded Snapshot of the current verification run: Start resets it and refuses a
 * second concurrent run, the worker adds per-study counts and then records the outcome with End,
 * and readers take whole copies.
 */
#include "Plugin/VerificationProgress.h"

VerificationProgress verificationProgress_;

const char* VerificationProgress::GetStateName(State state)
{
  switch (state)
  {
    case State_Running:
      return "Running";
    case State_Done:
      return "Done";
    case State_Stopped:
      return "Stopped";
    case State_Failed:
      return "Failed";
    default:
      // State_Idle, and any value outside the enum, reads as "Idle".
      return "Idle";
  }
}

bool VerificationProgress::Start(const std::string& user)
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_.state == State_Running)
  {
    return false;
  }
  // Clears the counters, failure and user left by the previous run.
  state_ = Snapshot();
  state_.state = State_Running;
  state_.user = user;
  return true;
}

void VerificationProgress::AddStudyChecked(uint64_t missing, uint64_t queuedAgain)
{
  std::lock_guard<std::mutex> lock(mutex_);
  state_.studiesChecked++;
  state_.instancesMissing += missing;
  state_.instancesQueuedAgain += queuedAgain;
}

void VerificationProgress::End(State state, const std::string& failure)
{
  std::lock_guard<std::mutex> lock(mutex_);
  state_.state = state;
  state_.failure = failure;
}

VerificationProgress::Snapshot VerificationProgress::GetSnapshot() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  // The copy is made under the lock, so the counters a reader sees always belong together.
  return state_;
}
