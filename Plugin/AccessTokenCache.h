#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

// The access tokens obtained from token endpoints, kept in memory only (never
// stored, never logged) so that every batch does not ask for a new one. A
// token is handed out until one minute before it expires, so that it does
// not expire on the way. Entries are keyed by the identity of the credentials
// that obtained them (AccessTokenSource::GetIdentity). Thread-safe: every
// operation takes the cache's own mutex, briefly, and calls nothing outside.
class AccessTokenCache
{
public:
  typedef std::chrono::steady_clock Clock;

  // "now" tells the time (tests move it); by default the steady clock.
  explicit AccessTokenCache(std::function<Clock::time_point()> now = &Clock::now);

  // The cache of the plug-in's process, shared by every transfer client.
  static AccessTokenCache& GetProcessCache();

  // The token of "identity" into "token" and true, while more than a minute
  // of its life is left; false otherwise.
  bool Lookup(std::string& token, const std::string& identity) const;

  // Keeps "token" for "identity", replacing any other, for "lifetime" from
  // now. A lifetime of a minute or less is not kept: the token serves the
  // request that obtained it, no more.
  void Store(const std::string& identity, const std::string& token, std::chrono::seconds lifetime);

  // Drops the token of "identity" if it is still "token" (the destination
  // refused it): a token that another thread obtained meanwhile stays.
  void Forget(const std::string& identity, const std::string& token);

private:
  struct Entry
  {
    std::string token;
    Clock::time_point renewAt;  // one minute before the token expires
  };

  const std::function<Clock::time_point()> now_;
  mutable std::mutex mutex_;  // guards entries_
  std::map<std::string, Entry> entries_;
};
