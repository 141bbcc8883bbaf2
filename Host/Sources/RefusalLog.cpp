#include "Host/Sources/RefusalLog.h"

#include <algorithm>
#include <vector>

namespace VelkarnHost
{
namespace
{
// The window shared by addresses beyond RefusalLog::kMaximumAddresses; not
// an address, so never the key of one.
const char* const kOtherAddresses = "other addresses";
}  // namespace

RefusalLog::RefusalLog(Clock::duration interval) : interval_(interval)
{
  writer_ = std::thread([this] { WriteCounts(); });
}

RefusalLog::~RefusalLog()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  writer_.join();
  Flush();
}

bool RefusalLog::Close(Window& window, const std::string& address, Clock::time_point now, Line& line)
{
  window.opened = now;
  if (window.counted == 0)
  {
    return false;
  }
  line.severity = window.severity;
  line.text = window.lastText;
  if (window.counted > 1)
  {
    line.text +=
        " (and " + std::to_string(window.counted - 1) + " more from " + address + " in the last minute)";
  }
  window.counted = 0;
  window.lastText.clear();
  return true;
}

void RefusalLog::Refuse(LogSeverity severity, const std::string& address, const std::string& text)
{
  const Clock::time_point now = Clock::now();
  Line line{severity, text};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string key =
        windows_.size() >= kMaximumAddresses && windows_.count(address) == 0 ? kOtherAddresses : address;
    auto found = windows_.try_emplace(key);
    Window& window = found.first->second;
    const auto count = [&]()
    {
      window.severity = window.counted == 0 ? severity : std::min(window.severity, severity);
      window.counted++;
      window.lastText = text;
    };
    if (found.second)
    {
      window.opened = now;
      wake_.notify_all();  // the writer may be waiting for no window at all
    }
    else if (now - window.opened < interval_)
    {
      count();
      return;
    }
    else if (Close(window, key, now, line))
    {
      // The writer has not come to this window yet: its count takes the line
      // of the new interval, in which this refusal is counted.
      count();
    }
    // Else the window counted nothing: this refusal opens the next one.
  }
  WriteLog(line.severity, line.text);
}

void RefusalLog::Flush()
{
  std::vector<Line> lines;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    for (auto& entry : windows_)
    {
      Line line;
      if (Close(entry.second, entry.first, now, line))
      {
        lines.push_back(std::move(line));
      }
    }
    windows_.clear();
  }
  for (const Line& line : lines)
  {
    WriteLog(line.severity, line.text);
  }
}

void RefusalLog::WriteCounts()
{
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_)
  {
    if (windows_.empty())
    {
      wake_.wait(lock);
      continue;
    }
    Clock::time_point next = Clock::time_point::max();
    for (const auto& entry : windows_)
    {
      next = std::min(next, entry.second.opened + interval_);
    }
    // Woken early (a new window, the end) or not, the windows due are closed.
    wake_.wait_until(lock, next);

    std::vector<Line> lines;
    const Clock::time_point now = Clock::now();
    for (auto entry = windows_.begin(); entry != windows_.end();)
    {
      Line line;
      if (now - entry->second.opened < interval_)
      {
        ++entry;
      }
      else if (Close(entry->second, entry->first, now, line))
      {
        lines.push_back(std::move(line));
        ++entry;
      }
      else
      {
        entry = windows_.erase(entry);
      }
    }
    lock.unlock();
    for (const Line& line : lines)
    {
      WriteLog(line.severity, line.text);
    }
    lock.lock();
  }
}
}  // namespace VelkarnHost
