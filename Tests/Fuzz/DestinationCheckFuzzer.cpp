// Fuzz target of the checks that the destination kinds make on what the
// administrator types (IDestinationConfigurator::Configure): the portal's URL
// and API key, the managed server's URL and credentials. The first byte
// chooses the kind (portal over DICOMweb, portal over its native API, managed
// server); the rest holds the field values, one per line, in the order of
// the kind's form. A missing line is a missing field.
//
// Whatever the values: Configure raises nothing; a refusal gives a sentence
// and leaves the record untouched; an accepted URL keeps the credentials on
// the destination's own host, and the record keeps no trailing slash.

#include "Plugin/DryxConfigurator.h"
#include "Plugin/VelkarnCloudConfigurator.h"
#include "Tests/Fuzz/FuzzSupport.h"

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The host part of an "https://" URL: up to the first "/", "?", "#" or "\".
// Empty when the URL is not "https://".
std::string GetHttpsHost(const std::string& url)
{
  const std::string scheme = "https://";
  if (url.compare(0, scheme.size(), scheme) != 0)
  {
    return "";
  }
  const size_t end = url.find_first_of("/?#\\", scheme.size());
  return url.substr(scheme.size(), end == std::string::npos ? std::string::npos : end - scheme.size());
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A portal host: a sub-domain of dryx.zenbar.cloud, host-name characters only.
bool IsPortalHost(const std::string& host)
{
  if (!EndsWith(host, ".dryx.zenbar.cloud"))
  {
    return false;
  }
  for (char c : host)
  {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!allowed)
    {
      return false;
    }
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
  {
    return 0;
  }

  static const DryxConfigurator portalOverDicomWeb(ProtocolType_DicomWeb);
  static const DryxConfigurator portalNative(ProtocolType_Native);
  static const VelkarnCloudConfigurator managedServer;

  const unsigned int kind = data[0] % 3;
  const IDestinationConfigurator& configurator =
      (kind == 0 ? static_cast<const IDestinationConfigurator&>(portalOverDicomWeb)
                 : (kind == 1 ? static_cast<const IDestinationConfigurator&>(portalNative)
                              : static_cast<const IDestinationConfigurator&>(managedServer)));

  std::vector<DestinationParameter> fields;
  configurator.ListParameters(fields);
  const std::vector<std::string> lines = FuzzSupport::Split(FuzzSupport::ToText(data + 1, size - 1), "\n");

  std::map<std::string, std::string> parameters = {{"id", "chosen-kind"}};
  for (size_t i = 0; i < fields.size() && i < lines.size(); i++)
  {
    parameters[fields[i].GetKey()] = lines[i];
  }

  ServerConfiguration record;
  Json::Value untouched;
  record.Serialize(untouched);

  std::string error;
  const bool accepted = configurator.Configure(record, error, parameters);
  Json::Value after;
  record.Serialize(after);

  if (!accepted)
  {
    FuzzSupport::Require(!error.empty(), "a refusal without a reason");
    FuzzSupport::Require(after == untouched, "a refusal changed the record");
    return 0;
  }

  const std::string& typedUrl = parameters["Url"];
  const std::string host = GetHttpsHost(typedUrl);
  if (kind == 2)
  {
    FuzzSupport::Require(host == "velkarn.zenbar.cloud", "credentials would go to another host: " + typedUrl);
  }
  else
  {
    FuzzSupport::Require(IsPortalHost(host), "the API key would go to another host: " + typedUrl);
  }
  FuzzSupport::Require(GetHttpsHost(record.GetUrl()) == host, "the stored URL names another host");
  FuzzSupport::Require(record.GetUrl().empty() || record.GetUrl().back() != '/',
                       "the stored URL keeps a trailing slash");
  FuzzSupport::Require(record.GetHttpHeaders().count("Authorization") == 1, "no credentials in the record");
  return 0;
}
