#include "Host/Sources/HostRestApi.h"

#include "Host/Sources/ExplorerPage.h"
#include "Host/Sources/HostException.h"
#include "Host/Sources/HostHealth.h"
#include "Host/Sources/JsonTools.h"
#include "Host/Sources/UriTools.h"

#include <limits>

namespace VelkarnHost
{
namespace
{
const char* const peersCategory_ = "peers";

void AnswerEmptyObject(RestAnswer& answer)
{
  answer.SetJson("{}");
}

int32_t ParseMetadataKey(const std::string& text)
{
  return static_cast<int32_t>(ParseUnsigned(text, std::numeric_limits<int32_t>::max(), "metadata key"));
}
}  // namespace

void RefuseMethod(RestAnswer& answer, const std::string& allowed)
{
  answer = RestAnswer();
  answer.status = 405;
  answer.headers.emplace_back("Allow", allowed);
}

uint64_t ParseUnsigned(const std::string& text, uint64_t maximum, const std::string& what)
{
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
  {
    throw HostException(VelkarnPluginErrorCode_ParameterOutOfRange, "bad " + what + ": \"" + text + "\"");
  }
  const uint64_t value = std::stoull(text);
  if (value > maximum)
  {
    throw HostException(VelkarnPluginErrorCode_ParameterOutOfRange, "bad " + what + ": \"" + text + "\"");
  }
  return value;
}

HostRestApi::HostRestApi(ServerContext& context, const IPluginDirectory& plugins, const std::string& name,
                         const std::string& version, const std::string& dicomWebRoot)
    : context_(context),
      plugins_(plugins),
      name_(name),
      version_(version),
      dicomWebRoot_(dicomWebRoot),
      started_(std::chrono::steady_clock::now())
{
}

bool HostRestApi::Handle(const RestRequest& request, RestAnswer& answer)
{
  const std::vector<std::string> path = SplitPath(request.uri);
  const bool isGet = request.method == VelkarnPluginHttpMethod_Get;

  if (path.empty())
  {
    if (!isGet)
    {
      RefuseMethod(answer, "GET");
      return true;
    }
    answer.status = 302;
    answer.headers.emplace_back("Location", "/explorer/index.html");
    return true;
  }

  const std::string& first = path[0];
  if (first == "system" && path.size() == 1)
  {
    if (!isGet)
    {
      RefuseMethod(answer, "GET");
      return true;
    }
    Json::Value system(Json::objectValue);
    system["Name"] = name_;
    system["Version"] = version_;
    answer.SetJson(ToStyledJson(system));
    return true;
  }
  if (first == "health" && path.size() == 1)
  {
    if (!isGet)
    {
      RefuseMethod(answer, "GET");
      return true;
    }
    AnswerHealth(context_, plugins_, started_, answer);
    return true;
  }
  if (first == "instances")
  {
    return HandleInstances(request, path, answer);
  }
  if (first == "changes" && path.size() == 1)
  {
    if (!isGet)
    {
      RefuseMethod(answer, "GET");
      return true;
    }
    HandleChanges(request, answer);
    return true;
  }
  if (first == "peers")
  {
    return HandlePeers(request, path, answer);
  }
  if (first == "properties" && path.size() == 2)
  {
    // Read-only: plug-ins own their properties and write them through the
    // host services; administrators and tests only look.
    if (!isGet)
    {
      RefuseMethod(answer, "GET");
      return true;
    }
    const int32_t property =
        static_cast<int32_t>(ParseUnsigned(path[1], std::numeric_limits<int32_t>::max(), "global property"));
    if (!context_.GetIndex().LookupGlobalProperty(property, answer.body))
    {
      throw HostException(VelkarnPluginErrorCode_InexistentItem, "no global property " + path[1]);
    }
    answer.contentType = "text/plain";
    return true;
  }
  if (first == "plugins")
  {
    return HandlePlugins(request, path, answer);
  }
  if (first == "explorer")
  {
    if (!isGet)
    {
      RefuseMethod(answer, "GET");
      return true;
    }
    return ServeExplorer(request.uri, plugins_.GetExplorerScripts(), answer);
  }
  return false;
}

void HostRestApi::AnswerInstance(const InstanceRecord& instance, RestAnswer& answer)
{
  Json::Value tags;
  if (!ParseJson(instance.mainDicomTags, tags) || !tags.isObject())
  {
    tags = Json::objectValue;
  }
  Json::Value description(Json::objectValue);
  description["ID"] = instance.id;
  description["Type"] = "Instance";
  description["FileSize"] = Json::UInt64(instance.fileSize);
  description["FileUuid"] = instance.fileName;
  description["MainDicomTags"] = tags;
  description["ParentSeries"] = instance.seriesId;
  description["ParentStudy"] = instance.studyId;
  description["ParentPatient"] = instance.patientKey;
  description["ReceptionDate"] = instance.received;
  answer.SetJson(ToStyledJson(description));
}

bool HostRestApi::HandleInstances(const RestRequest& request, const std::vector<std::string>& path,
                                  RestAnswer& answer)
{
  const VelkarnPluginHttpMethod method = request.method;
  ServerIndex& index = context_.GetIndex();

  if (path.size() == 1)
  {
    if (method == VelkarnPluginHttpMethod_Get)
    {
      Json::Value ids(Json::arrayValue);
      for (const std::string& id : index.ListInstances())
      {
        ids.append(id);
      }
      answer.SetJson(ToStyledJson(ids));
    }
    else if (method == VelkarnPluginHttpMethod_Post)
    {
      std::string id;
      const StoreStatus status = context_.Store(request.body, id);
      Json::Value result(Json::objectValue);
      result["ID"] = id;
      result["Path"] = "/instances/" + id;
      result["Status"] = (status == StoreStatus_Success ? "Success" : "AlreadyStored");
      answer.SetJson(ToStyledJson(result));
    }
    else
    {
      RefuseMethod(answer, "GET,POST");
    }
    return true;
  }

  const std::string& id = path[1];
  if (path.size() == 2)
  {
    if (method == VelkarnPluginHttpMethod_Get)
    {
      InstanceRecord instance;
      if (!index.LookupInstance(id, instance))
      {
        throw HostException(VelkarnPluginErrorCode_InexistentItem, "unknown instance " + id);
      }
      AnswerInstance(instance, answer);
    }
    else if (method == VelkarnPluginHttpMethod_Delete)
    {
      if (!context_.Delete(id))
      {
        throw HostException(VelkarnPluginErrorCode_InexistentItem, "unknown instance " + id);
      }
      AnswerEmptyObject(answer);
    }
    else
    {
      RefuseMethod(answer, "GET,DELETE");
    }
    return true;
  }

  if (path.size() == 3 && path[2] == "file")
  {
    if (method != VelkarnPluginHttpMethod_Get)
    {
      RefuseMethod(answer, "GET");
      return true;
    }
    if (!context_.ReadFile(id, answer.body))
    {
      throw HostException(VelkarnPluginErrorCode_InexistentItem, "unknown instance " + id);
    }
    answer.contentType = "application/dicom";
    return true;
  }

  if (path.size() == 4 && path[2] == "metadata")
  {
    const int32_t key = ParseMetadataKey(path[3]);
    if (method == VelkarnPluginHttpMethod_Get)
    {
      if (!index.LookupMetadata(id, key, answer.body))
      {
        throw HostException(VelkarnPluginErrorCode_InexistentItem, "no metadata " + path[3] + " for " + id);
      }
      answer.contentType = "text/plain";
    }
    else if (method == VelkarnPluginHttpMethod_Put)
    {
      if (!index.SetMetadata(id, key, request.body))
      {
        throw HostException(VelkarnPluginErrorCode_InexistentItem, "unknown instance " + id);
      }
      AnswerEmptyObject(answer);
    }
    else if (method == VelkarnPluginHttpMethod_Delete)
    {
      if (!index.DeleteMetadata(id, key))
      {
        throw HostException(VelkarnPluginErrorCode_InexistentItem, "no metadata " + path[3] + " for " + id);
      }
      AnswerEmptyObject(answer);
    }
    else
    {
      RefuseMethod(answer, "GET,PUT,DELETE");
    }
    return true;
  }
  return false;
}

void HostRestApi::HandleChanges(const RestRequest& request, RestAnswer& answer)
{
  const uint32_t limit =
      static_cast<uint32_t>(ParseUnsigned(GetArgument(request, "limit", "100"), 10000, "limit"));
  const int64_t since = static_cast<int64_t>(
      ParseUnsigned(GetArgument(request, "since", "0"), std::numeric_limits<int64_t>::max(), "since"));

  std::vector<ChangeRecord> changes;
  bool done = false;
  int64_t last = 0;
  context_.GetIndex().GetChanges(since, limit == 0 ? 100 : limit, changes, done, last);

  static const char* const changeNames[] = {
      "CompletedSeries", "Deleted",        "NewChildInstance",  "NewInstance",    "NewPatient",
      "NewSeries",       "NewStudy",       "StablePatient",     "StableSeries",   "StableStudy",
      "VelkarnStarted",  "VelkarnStopped", "UpdatedAttachment", "UpdatedMetadata"};
  static const char* const resourceNames[] = {"Patient", "Study", "Series", "Instance", "None"};

  Json::Value result(Json::objectValue);
  result["Changes"] = Json::arrayValue;
  for (const ChangeRecord& change : changes)
  {
    Json::Value item(Json::objectValue);
    item["Seq"] = Json::Int64(change.seq);
    item["ChangeType"] =
        (change.changeType >= 0 && change.changeType <= 13) ? changeNames[change.changeType] : "?";
    item["ResourceType"] =
        (change.resourceType >= 0 && change.resourceType <= 4) ? resourceNames[change.resourceType] : "?";
    item["ID"] = change.resourceId;
    item["Path"] = "/instances/" + change.resourceId;
    item["Date"] = change.date;
    result["Changes"].append(item);
  }
  result["Done"] = done;
  result["Last"] = Json::Int64(last);
  answer.SetJson(ToStyledJson(result));
}

bool HostRestApi::HandlePeers(const RestRequest& request, const std::vector<std::string>& path,
                              RestAnswer& answer)
{
  ServerIndex& index = context_.GetIndex();
  if (path.size() == 1)
  {
    if (request.method != VelkarnPluginHttpMethod_Get)
    {
      RefuseMethod(answer, "GET");
      return true;
    }
    Json::Value names(Json::arrayValue);
    for (const std::string& name : index.ListDeclarations(peersCategory_))
    {
      names.append(name);
    }
    answer.SetJson(ToStyledJson(names));
    return true;
  }
  if (path.size() != 2)
  {
    return false;
  }

  const std::string& name = path[1];
  switch (request.method)
  {
    case VelkarnPluginHttpMethod_Get:
    {
      std::string json;
      if (!index.LookupDeclaration(peersCategory_, name, json))
      {
        throw HostException(VelkarnPluginErrorCode_InexistentItem, "unknown peer " + name);
      }
      Json::Value value;
      ParseJson(json, value);
      answer.SetJson(ToStyledJson(value));
      break;
    }
    case VelkarnPluginHttpMethod_Put:
      index.SetDeclaration(peersCategory_, name, CheckDeclarationBody(request.body));
      AnswerEmptyObject(answer);
      break;
    case VelkarnPluginHttpMethod_Delete:
      if (!index.DeleteDeclaration(peersCategory_, name))
      {
        throw HostException(VelkarnPluginErrorCode_InexistentItem, "unknown peer " + name);
      }
      AnswerEmptyObject(answer);
      break;
    default:
      RefuseMethod(answer, "GET,PUT,DELETE");
      break;
  }
  return true;
}

bool HostRestApi::HandlePlugins(const RestRequest& request, const std::vector<std::string>& path,
                                RestAnswer& answer)
{
  if (path.size() > 2)
  {
    return false;
  }
  if (request.method != VelkarnPluginHttpMethod_Get)
  {
    RefuseMethod(answer, "GET");
    return true;
  }

  if (path.size() == 1)
  {
    Json::Value names(Json::arrayValue);
    for (const std::string& name : plugins_.ListPluginNames())
    {
      names.append(name);
    }
    if (!dicomWebRoot_.empty())
    {
      names.append("dicom-web");
    }
    answer.SetJson(ToStyledJson(names));
    return true;
  }

  Json::Value description;
  if (path[1] == "dicom-web" && !dicomWebRoot_.empty())
  {
    description = Json::objectValue;
    description["ID"] = "dicom-web";
    description["Name"] = "dicom-web";
    description["Version"] = version_;
    description["Description"] = "Built-in DICOMweb module: STOW-RS, QIDO-RS studies and a list of servers.";
    description["RootUri"] = dicomWebRoot_;
  }
  else if (!plugins_.DescribePlugin(path[1], description))
  {
    throw HostException(VelkarnPluginErrorCode_InexistentItem, "unknown plug-in " + path[1]);
  }
  answer.SetJson(ToStyledJson(description));
  return true;
}
}  // namespace VelkarnHost
