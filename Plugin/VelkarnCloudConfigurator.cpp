#include "Plugin/VelkarnCloudConfigurator.h"

#include "Plugin/HttpHelpers.h"
#include "Plugin/RequiredParameters.h"
#include "VelkarnFramework/Sources/Toolbox.h"

#include <boost/regex.hpp>

namespace
{
const char* const PARAMETER_URL = "Url";
const char* const PARAMETER_USERNAME = "username";
const char* const PARAMETER_PASSWORD = "password";

// The managed servers all live on one host, each under a path of its own
const boost::regex URL_PATTERN("https://velkarn\\.zenbar\\.cloud/.*");

// True when every byte is printable ASCII, space excluded. The pattern lets
// anything follow the host name, but the URL goes into request lines, the
// peer declaration and the status answer: a space, CR, LF or any other
// control byte could split or forge a request, and bytes that are not ASCII
// (possibly not even UTF-8) make the status JSON invalid.
bool IsPrintableAscii(const std::string& text)
{
  for (const char c : text)
  {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f)
    {
      return false;
    }
  }

  return true;
}
}  // namespace

std::string VelkarnCloudConfigurator::GetDescription() const
{
  return "Managed Velkarn server by Zenbar";
}

void VelkarnCloudConfigurator::ListParameters(std::vector<DestinationParameter>& target) const
{
  target.emplace_back(PARAMETER_URL, "URL", DestinationParameterType_Text,
                      "URL to your managed Velkarn server, e.g. https://velkarn.zenbar.cloud/your-site/");
  target.emplace_back(PARAMETER_USERNAME, "Username", DestinationParameterType_Text, "");
  target.emplace_back(PARAMETER_PASSWORD, "Password", DestinationParameterType_Password, "");
}

std::string VelkarnCloudConfigurator::GetSecretParameter() const
{
  return PARAMETER_PASSWORD;
}

bool VelkarnCloudConfigurator::Configure(ServerConfiguration& target, std::string& error,
                                         const std::map<std::string, std::string>& parameters) const
{
  if (!HasRequiredParameters(error, *this, parameters))
  {
    return false;
  }

  // All listed by ListParameters, so all present
  const std::string& url = parameters.at(PARAMETER_URL);
  const std::string& username = parameters.at(PARAMETER_USERNAME);
  const std::string& password = parameters.at(PARAMETER_PASSWORD);

  if (!IsPrintableAscii(url) || !boost::regex_match(url, URL_PATTERN))
  {
    error = "The URL to your managed Velkarn server is not well formed";
    return false;
  }

  std::string credentials;
  Velkarn::Toolbox::EncodeBase64(credentials, username + ":" + password);

  target.GetHttpHeaders()["Authorization"] = "Basic " + credentials;
  target.SetModalityName("velkarn-cloud");
  target.SetUrl(RemoveTrailingSlashes(url));
  target.SetServerType(ServerType_Velkarn);
  target.SetProtocolType(ProtocolType_Native);
  target.GetPublicParameters()["URL"] = url;
  return true;
}
