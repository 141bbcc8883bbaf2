#include "Plugin/AccessTokenCache.h"

namespace
{
const std::chrono::seconds RENEWAL_MARGIN(60);
}

AccessTokenCache::AccessTokenCache(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

AccessTokenCache& AccessTokenCache::GetProcessCache()
{
  static AccessTokenCache cache;
  return cache;
}

bool AccessTokenCache::Lookup(std::string& token, const std::string& identity) const
{
  const Clock::time_point now = now_();
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = entries_.find(identity);
  if (found == entries_.end() || now >= found->second.renewAt)
  {
    return false;
  }
  token = found->second.token;
  return true;
}

void AccessTokenCache::Store(const std::string& identity, const std::string& token,
                             std::chrono::seconds lifetime)
{
  const Clock::time_point now = now_();
  std::lock_guard<std::mutex> lock(mutex_);
  if (lifetime <= RENEWAL_MARGIN)
  {
    entries_.erase(identity);
    return;
  }
  entries_[identity] = Entry{token, now + lifetime - RENEWAL_MARGIN};
}

void AccessTokenCache::Forget(const std::string& identity, const std::string& token)
{
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = entries_.find(identity);
  if (found != entries_.end() && found->second.token == token)
  {
    entries_.erase(found);
  }
}
