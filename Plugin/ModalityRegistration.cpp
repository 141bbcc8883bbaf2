/*
 * Declares the active destination in the host as a modality, or removes it. Native destinations of
 * one server type become entries under /peers, DICOMweb destinations become servers of the host's
 * DICOMweb module, and other destinations are not declared. GetDeclaration picks the route,
 * MakeDeclaration builds the JSON body from the URL and headers, and Declare does a GET and then a
 * PUT through the host's REST API. On the DICOMweb route, LookupDicomWebRoot must first find the
 * module's root, and AppendToRoot then builds the server URI under it. A refused declaration or
 * removal is logged as an error.
 */
#include "Plugin/ModalityRegistration.h"

#include "HostAccess/RestApi.h"
#include "HostAccess/VelkarnConfiguration.h"
#include "Plugin/ServerConfiguration.h"
#include "VelkarnFramework/Sources/Logging.h"
#include "VelkarnFramework/Sources/SerializationToolbox.h"

namespace
{
// Where a record is declared in the host, if anywhere.
enum Declaration
{
  Declaration_None,
  Declaration_Peer,     // "/peers/<name>", host routes only
  Declaration_DicomWeb  // "<root>/servers/<name>", through the DICOMweb module
};

// Order matters: a DICOMweb destination goes to the module whatever its server type, while a
// native one becomes a peer only for the one server type tested.
Declaration GetDeclaration(const ServerConfiguration& server)
{
  if (server.GetProtocolType() == ProtocolType_DicomWeb)
  {
    return Declaration_DicomWeb;
  }
  else if (server.GetProtocolType() == ProtocolType_Native && server.GetServerType() == ServerType_Velkarn)
  {
    return Declaration_Peer;
  }
  else
  {
    return Declaration_None;
  }
}

Json::Value MakeDeclaration(const std::string& url, const std::map<std::string, std::string>& headers)
{
  Json::Value body(Json::objectValue);
  body["Url"] = url;
  // The headers sit under "HttpHeaders" next to "Url", as {"Url": url, "HttpHeaders": {...}}.
  Velkarn::SerializationToolbox::WriteMapOfStrings(body, headers, "HttpHeaders");
  return body;
}

// Declares "body" at "uri", warning first when a declaration already exists
// there ("kind" names it in the warning). False when the host refused it as
// not found.
bool Declare(const std::string& uri, bool throughPlugins, const char* kind, const std::string& modalityName,
             const Json::Value& body)
{
  Json::Value existing;
  // The GET only decides whether to warn. Its answer is discarded, and a failed GET does not stop
  // the PUT.
  if (VelkarnPlugins::RestApiGet(existing, uri, throughPlugins))
  {
    LOG(WARNING) << "Zenbar Cloud plugin: " << kind << " modality \"" << modalityName
                 << "\" was already defined, overwriting it";
  }

  Json::Value answer;
  // Only the result of the PUT is returned.
  return VelkarnPlugins::RestApiPut(answer, uri, body, throughPlugins);
}

// "<root><path>", where "path" starts with "/": a root of "/" gives "/servers",
// not "//servers", which the host would not route to the module.
std::string AppendToRoot(const std::string& root, const std::string& path)
{
  // For example, a root of "/dicom-web" and a path of "/servers/x" give "/dicom-web/servers/x".
  return (root == "/" ? path : root + path);
}

const char* const CANNOT_ADD = "Zenbar Cloud plugin: Cannot add the modality for use in Velkarn Explorer";
const char* const CANNOT_REMOVE =
    "Zenbar Cloud plugin: Cannot unregister the modality out of Velkarn Explorer";
}  // namespace

bool DoesJsonArrayContainString(const Json::Value& value, const std::string& text)
{
  if (value.type() != Json::arrayValue)
  {
    return false;
  }

  for (Json::Value::ArrayIndex i = 0; i < value.size(); i++)
  {
    if (value[i].type() == Json::stringValue && value[i].asString() == text)
    {
      return true;
    }
  }

  return false;
}

bool LookupDicomWebRoot(std::string& root)
{
  Json::Value plugins;
  // The plug-in list is a host route, so it is read without going through the plug-ins.
  if (!VelkarnPlugins::RestApiGet(plugins, "/plugins", false) ||
      !DoesJsonArrayContainString(plugins, "dicom-web"))
  {
    return false;
  }

  // This default holds when the configuration has no "DicomWeb" section or no "Root" option in it.
  root = "/dicom-web";

  VelkarnPlugins::VelkarnConfiguration configuration;
  if (configuration.IsSection("DicomWeb"))
  {
    VelkarnPlugins::VelkarnConfiguration section(false);
    configuration.GetSection(section, "DicomWeb");

    std::string configured;
    if (section.LookupStringValue(configured, "Root"))
    {
      // For example, "dicom-web//" becomes "dicom-web" and then "/dicom-web". A "Root" of "/"
      // becomes "" and then "/", which AppendToRoot handles.
      while (!configured.empty() && configured[configured.size() - 1] == '/')
      {
        configured.resize(configured.size() - 1);
      }

      if (configured.empty() || configured[0] != '/')
      {
        configured = "/" + configured;
      }

      root = configured;
    }
  }

  Json::Value servers;
  // The servers route is asked through the plug-ins, so a JSON array in answer confirms that the
  // module answers at this root.
  return VelkarnPlugins::RestApiGet(servers, AppendToRoot(root, "/servers"), true) &&
         servers.type() == Json::arrayValue;
}

void ServerConfiguration::RegisterModality() const
{
  switch (GetDeclaration(*this))
  {
    case Declaration_Peer:
      // Peers are host routes, hence false for throughPlugins. The peer is declared with the
      // destination's own url_.
      if (!Declare("/peers/" + modalityName_, false, "Velkarn peer", modalityName_,
                   MakeDeclaration(url_, httpHeaders_)))
      {
        LOG(ERROR) << CANNOT_ADD;
      }
      break;

    case Declaration_DicomWeb:
    {
      std::string root;
      // Short-circuit: no PUT is tried when the module's root cannot be found. The DICOMweb server
      // is declared with GetDicomWebRoot() rather than url_.
      if (!LookupDicomWebRoot(root) ||
          !Declare(AppendToRoot(root, "/servers/" + modalityName_), true, "DICOMweb", modalityName_,
                   MakeDeclaration(GetDicomWebRoot(), httpHeaders_)))
      {
        LOG(ERROR) << CANNOT_ADD;
      }
      break;
    }

    // Nothing is declared and nothing is logged.
    case Declaration_None:
      break;
  }
}

void ServerConfiguration::UnregisterModality()
{
  // Starts true so that a destination that was never declared logs nothing.
  bool removed = true;

  switch (GetDeclaration(*this))
  {
    case Declaration_Peer:
      removed = VelkarnPlugins::RestApiDelete("/peers/" + modalityName_, false);
      break;

    case Declaration_DicomWeb:
    {
      std::string root;
      // A missing or unreachable module counts as a failed removal, just as a refused DELETE does.
      removed = (LookupDicomWebRoot(root) &&
                 VelkarnPlugins::RestApiDelete(AppendToRoot(root, "/servers/" + modalityName_), true));
      break;
    }

    case Declaration_None:
      break;
  }

  if (!removed)
  {
    LOG(ERROR) << CANNOT_REMOVE;
  }
}
