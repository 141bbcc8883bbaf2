#pragma once

#include "Plugin/IDestinationConfigurator.h"

// The Dryx web publication portal by Zenbar: an HTTPS URL under the portal's
// domain and an API key ("DryxKey ..."), sent as the "Authorization" header.
class DryxConfigurator : public IDestinationConfigurator
{
public:
  // "protocol" is the protocol of the records that Configure fills. Raises
  // ErrorCode_ParameterOutOfRange for a value outside the enumeration.
  explicit DryxConfigurator(ProtocolType protocol);

  std::string GetDescription() const override;

  bool IsPrimary() const override { return true; }

  // "Url" and "api-key", both required.
  void ListParameters(std::vector<DestinationParameter>& target) const override;
  std::string GetSecretParameter() const override;

  bool Configure(ServerConfiguration& target, std::string& error,
                 const std::map<std::string, std::string>& parameters) const override;

private:
  ProtocolType protocol_;
};
