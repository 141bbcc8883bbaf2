#pragma once

#include "Host/Logging/HostLog.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace VelkarnHost
{
// The log of requests and connections refused before authentication (bad or
// missing credentials, another site, a refused Host header, too many
// connections): at most one line per client address and interval, so that a
// flood of refusals costs a line a minute instead of a disk. The first
// refusal of an address is written at once; the ones that follow within the
// interval are counted, and when the interval ends the last of them is
// written with the count of the others: "... (and 498 more from 127.0.0.1 in
// the last minute)". Thread-safe; owns one thread, which writes those counts.
class RefusalLog
{
public:
  using Clock = std::chrono::steady_clock;

  // Addresses followed at once; refusals from further addresses share one
  // count, so that a flood from many addresses costs no more memory.
  static constexpr size_t kMaximumAddresses = 4096;

  explicit RefusalLog(Clock::duration interval = std::chrono::minutes(1));
  ~RefusalLog();  // writes the counts still pending

  RefusalLog(const RefusalLog&) = delete;
  RefusalLog& operator=(const RefusalLog&) = delete;

  // A refusal of a request or connection from "address", described by "text"
  // (which names the address itself). Called from any thread; never waits
  // for more than the writing of one line.
  void Refuse(LogSeverity severity, const std::string& address, const std::string& text);

  // Writes at once the counts of the refusals not logged yet, e.g. when the
  // host stops.
  void Flush();

private:
  struct Window
  {
    Clock::time_point opened;  // when its address's last line was written
    uint64_t counted = 0;      // refusals since then, not logged
    LogSeverity severity = LogSeverity_Info;
    std::string lastText;
  };

  struct Line
  {
    LogSeverity severity;
    std::string text;
  };

  // Ends "window" at "now" and opens the next one: false when it counted
  // nothing (it can then be forgotten), else true with the line of its count.
  // Called with mutex_ held.
  static bool Close(Window& window, const std::string& address, Clock::time_point now, Line& line);
  void WriteCounts();  // the writer thread

  const Clock::duration interval_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, Window> windows_;  // by client address; held by mutex_
  bool stopping_ = false;                  // held by mutex_
  std::thread writer_;
};
}  // namespace VelkarnHost
