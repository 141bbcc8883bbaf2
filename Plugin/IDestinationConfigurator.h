#pragma once

#include "Plugin/DestinationParameter.h"
#include "Plugin/ServerConfiguration.h"

#include <map>
#include <string>
#include <vector>

// One kind of destination offered to the administrator: it lists the form
// fields it needs and turns the typed values into a server record. Keeps no
// mutable state; usable from any thread.
class IDestinationConfigurator
{
public:
  virtual ~IDestinationConfigurator() = default;

  // The one-line description shown to the administrator.
  virtual std::string GetDescription() const = 0;

  // True when the dashboard offers the kind directly as a service choice,
  // false when it is listed among the partners.
  virtual bool IsPrimary() const = 0;

  // Appends the kind's form fields to "target", in display order. Every
  // field listed is required: Configure refuses a request without it
  // (Plugin/RequiredParameters.h).
  virtual void ListParameters(std::vector<DestinationParameter>& target) const = 0;

  // The key of the field that holds the kind's secret (a password, an API
  // key), which a provisioned configuration may read from a file; empty when
  // the kind has none.
  virtual std::string GetSecretParameter() const { return ""; }

  // Fills "target" (a freshly default-constructed record) from the request
  // fields in "parameters" (which may hold other keys, such as "id") and
  // returns true; or returns false with one sentence for the administrator
  // in "error", "target" then untouched. Never raises for bad input.
  virtual bool Configure(ServerConfiguration& target, std::string& error,
                         const std::map<std::string, std::string>& parameters) const = 0;
};
