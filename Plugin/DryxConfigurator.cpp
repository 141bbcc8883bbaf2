#include "Plugin/DryxConfigurator.h"

#include "Plugin/HttpHelpers.h"
#include "Plugin/RequiredParameters.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <boost/regex.hpp>

namespace
{
const char* const PARAMETER_URL = "Url";
const char* const PARAMETER_API_KEY = "api-key";

// A key is the scheme word followed by one space, then the key itself
const std::string API_KEY_PREFIX = "DryxKey ";

// An instance of the portal is a sub-domain of dryx.zenbar.cloud, over HTTPS,
// with nothing after the host name but an optional "/". Only host-name
// characters may stand before the domain: "?", "#", "@" or "\" there would
// make the request, and the API key with it, go to another host.
const boost::regex URL_PATTERN("https://[A-Za-z0-9.-]*\\.dryx\\.zenbar\\.cloud/?");
}  // namespace

DryxConfigurator::DryxConfigurator(ProtocolType protocol) : protocol_(protocol)
{
  if (protocol != ProtocolType_DicomWeb && protocol != ProtocolType_Native)
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_ParameterOutOfRange);
  }
}

std::string DryxConfigurator::GetDescription() const
{
  return "Dryx Web publication portal by Zenbar";
}

void DryxConfigurator::ListParameters(std::vector<DestinationParameter>& target) const
{
  target.emplace_back(PARAMETER_URL, "URL", DestinationParameterType_Text,
                      "URL to your instance of Dryx, must start with \"https://\"");
  target.emplace_back(PARAMETER_API_KEY, "API key", DestinationParameterType_Text,
                      "Your API key, must start with \"DryxKey\"");
}

std::string DryxConfigurator::GetSecretParameter() const
{
  return PARAMETER_API_KEY;
}

bool DryxConfigurator::Configure(ServerConfiguration& target, std::string& error,
                                 const std::map<std::string, std::string>& parameters) const
{
  if (!HasRequiredParameters(error, *this, parameters))
  {
    return false;
  }

  // Both listed by ListParameters, so both present
  const std::string& url = parameters.at(PARAMETER_URL);
  const std::string& apiKey = parameters.at(PARAMETER_API_KEY);

  if (!boost::regex_match(url, URL_PATTERN))
  {
    error = "The URL to your instance of Dryx is not well formed";
    return false;
  }

  if (apiKey.compare(0, API_KEY_PREFIX.size(), API_KEY_PREFIX) != 0)
  {
    error = "The API key is not well formed";
    return false;
  }

  target.SetModalityName("dryx");
  target.SetUrl(RemoveTrailingSlashes(url));
  target.GetHttpHeaders()["Authorization"] = apiKey;
  target.SetServerType(ServerType_Dryx);
  target.SetProtocolType(protocol_);
  target.GetPublicParameters()["URL"] = url;
  return true;
}
