#pragma once

#include "Plugin/IDestinationConfigurator.h"

// Any DICOMweb server, fed through STOW-RS at the DICOMweb root that the
// administrator enters, with the authentication the administrator chooses:
// none, HTTP Basic, a fixed bearer token, OAuth 2.0 client credentials, or a
// service-account key; and optionally a client certificate (mutual TLS).
class DicomWebConfigurator : public IDestinationConfigurator
{
public:
  std::string GetDescription() const override;

  bool IsPrimary() const override { return true; }

  // "Url", the choice "authentication", the fields of each method (shown
  // only for it), and the optional client certificate and key.
  void ListParameters(std::vector<DestinationParameter>& target) const override;

  // "secret": the password, the token, the client secret or the
  // service-account key, whichever the chosen method uses.
  std::string GetSecretParameter() const override;

  // Refuses, in one sentence, a URL that is not http(s) or that is plain
  // http while credentials are given, a token URL or token URI that is not
  // https, a service-account key that is not JSON or holds no RSA private
  // key, a certificate or key that is not PEM, or a certificate that does
  // not match its key.
  bool Configure(ServerConfiguration& target, std::string& error,
                 const std::map<std::string, std::string>& parameters) const override;
};
