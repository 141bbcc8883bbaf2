#pragma once

#include "Plugin/IDestinationConfigurator.h"

#include <boost/noncopyable.hpp>
#include <boost/thread/mutex.hpp>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The destination kinds offered to the administrator, keyed by a short
// destination key (case-sensitive) and listed in registration order. Filled
// once at initialisation, read afterwards by REST handlers on host threads.
// The process-wide instance is reached only through DestinationsRegistry::Lock;
// every operation is called with that lock held, never together with the
// configuration lock.
class DestinationsRegistry : public boost::noncopyable
{
public:
  // Holds the registry's (non-recursive) mutex for its lifetime.
  class Lock : public boost::noncopyable
  {
  public:
    Lock();

    // The process-wide registry, created on first use.
    DestinationsRegistry& GetRegistry();

  private:
    DestinationsRegistry& registry_;
    boost::mutex::scoped_lock lock_;
  };

  DestinationsRegistry() = default;

  // Takes ownership of "configurator", also when it raises: a null pointer
  // raises ErrorCode_NullPointer; a key already registered, or a configurator
  // with a parameter keyed "id" (the request field that names the
  // destination), raise ErrorCode_ParameterOutOfRange and leave the registry
  // unchanged.
  void AddDestination(const std::string& key, std::unique_ptr<IDestinationConfigurator> configurator);

  // The configurator registered under "key", still owned by the registry.
  // Raises ErrorCode_ParameterOutOfRange for an unknown key.
  const IDestinationConfigurator& GetDestination(const std::string& key) const;

  // Fills "target" from the fields of a connection request, as the kind named
  // by its "id" field configures it, and records the kind's description in
  // the public parameters; or returns false with the kind's sentence in
  // "error". Raises ErrorCode_NetworkProtocol without "id" and
  // ErrorCode_ParameterOutOfRange for an unknown kind.
  bool Configure(ServerConfiguration& target, std::string& error,
                 const std::map<std::string, std::string>& fields) const;

  // Replaces "target" with the keys, in registration order.
  void ListDestinations(std::vector<std::string>& target) const;

  // Destroys every configurator; the registry is then empty.
  void Clear();

private:
  static DestinationsRegistry& GetInstance();

  boost::mutex mutex_;
  std::map<std::string, std::unique_ptr<IDestinationConfigurator>> destinations_;
  std::list<std::string> order_;  // the keys of destinations_, in registration order
};
