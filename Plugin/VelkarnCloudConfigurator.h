#pragma once

#include "Plugin/IDestinationConfigurator.h"

// A managed Velkarn server by Zenbar: an HTTPS URL on the managed service's
// host, a user name and a password (sent as HTTP Basic authorization), and
// the native, gzip-compressed peer protocol.
class VelkarnCloudConfigurator : public IDestinationConfigurator
{
public:
  std::string GetDescription() const override;

  bool IsPrimary() const override { return true; }

  // "Url", "username" and "password", all required.
  void ListParameters(std::vector<DestinationParameter>& target) const override;
  std::string GetSecretParameter() const override;

  // A URL holding a byte outside printable ASCII (space, CR, LF, any other
  // control byte, any byte >= 0x80) is refused as not well formed.
  bool Configure(ServerConfiguration& target, std::string& error,
                 const std::map<std::string, std::string>& parameters) const override;
};
