/*
 * Routes the host's own REST URIs to member handlers through a fixed table matched segment by
 * segment, and renders index records, stored files, plug-in descriptions and explorer files as
 * answers. Handle splits the URI, skips routes hidden from external requests, and calls the first
 * route whose pattern and method both match. A URI matched only with other methods gets a 405.
 * Handlers signal a missing resource by throwing HostException. Numbers taken from the path or
 * query go through ParseUnsigned, so malformed or oversized values fail with ParameterOutOfRange.
 */
#include "Host/Sources/HostRestApi.h"

#include "Host/Sources/ExplorerPage.h"
#include "Host/Sources/HostException.h"
#include "Host/Sources/HostHealth.h"
#include "Host/Sources/JsonTools.h"
#include "Host/Sources/TemporaryFile.h"
#include "Host/Sources/UriTools.h"

#include <iterator>
#include <limits>

namespace VelkarnHost
{
namespace
{
// The category under which peers are kept as declarations in the index; listing, reading, setting
// and deleting peers all use it.
const char* const peersCategory_ = "peers";

void AnswerEmptyObject(RestAnswer& answer)
{
  answer.SetJson("{}");
}

// Whether "path" has the segments of "pattern", where "*" stands for any one
// segment and a final "**" for any number of them, none included.
bool MatchesPattern(const std::vector<std::string>& pattern, const std::vector<std::string>& path)
{
  for (size_t i = 0; i < pattern.size(); i++)
  {
    if (pattern[i] == "**")
    {
      return true;
    }
    if (i >= path.size() || (pattern[i] != "*" && pattern[i] != path[i]))
    {
      return false;
    }
  }
  return pattern.size() == path.size();
}

// The name of the value "value" of an enumeration whose names are in
// order; "?" for a value out of the table.
template <size_t N>
const char* NameOf(const char* const (&names)[N], int64_t value)
{
  // The cast follows the sign check, so the comparison is between unsigned values; a change type
  // of -1 or 14 gives "?".
  return value >= 0 && static_cast<uint64_t>(value) < N ? names[value] : "?";
}

int32_t ParseMetadataKey(const std::string& text)
{
  // Keys are limited to non-negative int32 values, so the narrowing cast keeps the number
  // unchanged.
  return static_cast<int32_t>(ParseUnsigned(text, std::numeric_limits<int32_t>::max(), "metadata key"));
}
}  // namespace

void RefuseMethod(RestAnswer& answer, const std::string& allowed)
{
  // Whatever the answer held before is dropped, so the 405 carries only the Allow header.
  answer = RestAnswer();
  answer.status = 405;
  answer.headers.emplace_back("Allow", allowed);
}

uint64_t ParseUnsigned(const std::string& text, uint64_t maximum, const std::string& what)
{
  // At most 19 digits keeps std::stoull within uint64 range (19 nines is below 2^64), so it does
  // not throw. A 20-digit value such as "18446744073709551616", an empty string or a sign is
  // refused here.
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
  {
    throw HostException(VelkarnPluginErrorCode_ParameterOutOfRange, "bad " + what + ": \"" + text + "\"");
  }
  const uint64_t value = std::stoull(text);
  // A value that passes the digit check but exceeds the bound, such as a limit of "10001", gets
  // the same message.
  if (value > maximum)
  {
    throw HostException(VelkarnPluginErrorCode_ParameterOutOfRange, "bad " + what + ": \"" + text + "\"");
  }
  return value;
}

// The start time is taken at construction, so /health reports uptime from the creation of this
// object.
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
  // One line per method of a route; the other methods of a known route get a
  // 405 naming these, in this order.
  static const struct
  {
    const char* pattern;
    VelkarnPluginHttpMethod method;
    Handler handler;
    bool internalOnly = false;  // unknown to HTTP clients (404)
  } routes[] = {
      {"", VelkarnPluginHttpMethod_Get, &HostRestApi::RedirectToExplorer},
      {"system", VelkarnPluginHttpMethod_Get, &HostRestApi::GetSystem},
      {"health", VelkarnPluginHttpMethod_Get, &HostRestApi::GetHealth},
      {"instances", VelkarnPluginHttpMethod_Get, &HostRestApi::ListInstances},
      {"instances", VelkarnPluginHttpMethod_Post, &HostRestApi::StoreInstance},
      {"instances/*", VelkarnPluginHttpMethod_Get, &HostRestApi::GetInstance},
      {"instances/*", VelkarnPluginHttpMethod_Delete, &HostRestApi::DeleteInstance},
      {"instances/*/file", VelkarnPluginHttpMethod_Get, &HostRestApi::GetInstanceFile},
      {"instances/*/metadata/*", VelkarnPluginHttpMethod_Get, &HostRestApi::GetMetadata},
      {"instances/*/metadata/*", VelkarnPluginHttpMethod_Put, &HostRestApi::SetMetadata},
      {"instances/*/metadata/*", VelkarnPluginHttpMethod_Delete, &HostRestApi::DeleteMetadata},
      {"changes", VelkarnPluginHttpMethod_Get, &HostRestApi::GetChanges},
      {"studies/*/instances", VelkarnPluginHttpMethod_Get, &HostRestApi::ListStudyInstances},
      {"peers", VelkarnPluginHttpMethod_Get, &HostRestApi::ListPeers},
      {"peers/*", VelkarnPluginHttpMethod_Get, &HostRestApi::GetPeer},
      {"peers/*", VelkarnPluginHttpMethod_Put, &HostRestApi::SetPeer},
      {"peers/*", VelkarnPluginHttpMethod_Delete, &HostRestApi::DeletePeer},
      // Plug-ins' own storage, which may hold credentials: read by plug-ins
      // (which write it through the host services), never served over HTTP.
      {"properties/*", VelkarnPluginHttpMethod_Get, &HostRestApi::GetGlobalProperty, true},
      {"plugins", VelkarnPluginHttpMethod_Get, &HostRestApi::ListPlugins},
      {"plugins/*", VelkarnPluginHttpMethod_Get, &HostRestApi::DescribePlugin},
      {"explorer/**", VelkarnPluginHttpMethod_Get, &HostRestApi::GetExplorerFile},
  };

  // Patterns are split once, on the first call, with the same SplitPath used for the request URI.
  // The static's initialization runs only once even under concurrent calls, and patterns[i] stays
  // aligned with routes[i].
  static const std::vector<Path> patterns = [&]()
  {
    std::vector<Path> split;
    for (const auto& route : routes)
    {
      split.push_back(SplitPath(route.pattern));
    }
    return split;
  }();

  const Path path = SplitPath(request.uri);
  std::string allowed;
  for (size_t i = 0; i < std::size(routes); i++)
  {
    const auto& route = routes[i];
    // An internal-only route is invisible to external requests. It neither matches nor adds to the
    // Allow list, so GET /properties/1 over HTTP ends like an unknown URI.
    if ((route.internalOnly && !request.internal) || !MatchesPattern(patterns[i], path))
    {
      continue;
    }
    if (route.method == request.method)
    {
      // The handler's result is passed through, so GetExplorerFile's false for an unknown file
      // makes the URI unknown after all.
      return (this->*route.handler)(request, path, answer);
    }
    // Collects the other methods of the routes whose pattern matched. PUT on instances/X lists GET
    // and DELETE, in table order.
    allowed += (allowed.empty() ? "" : ",") + std::string(MethodToString(route.method));
  }
  // No pattern matched the path at all, so this URI is not one of the host's.
  if (allowed.empty())
  {
    return false;
  }
  RefuseMethod(answer, allowed);
  return true;
}

bool HostRestApi::RedirectToExplorer(const RestRequest&, const Path&, RestAnswer& answer)
{
  answer.status = 302;
  answer.headers.emplace_back("Location", "/explorer/index.html");
  return true;
}

bool HostRestApi::GetSystem(const RestRequest&, const Path&, RestAnswer& answer)
{
  Json::Value system(Json::objectValue);
  system["Name"] = name_;
  system["Version"] = version_;
  answer.SetJson(ToStyledJson(system));
  return true;
}

bool HostRestApi::GetHealth(const RestRequest&, const Path&, RestAnswer& answer)
{
  AnswerHealth(context_, plugins_, started_, answer);
  return true;
}

bool HostRestApi::ListStudyInstances(const RestRequest&, const Path& path, RestAnswer& answer)
{
  // path[1] is the study ID. Only the returned list is consulted, so an unknown study and a study
  // with no instances both give InexistentItem.
  const std::vector<InstanceRecord> instances = context_.GetIndex().ListStudyInstancesById(path[1]);
  if (instances.empty())
  {
    throw HostException(VelkarnPluginErrorCode_InexistentItem, "unknown study " + path[1]);
  }
  Json::Value descriptions(Json::arrayValue);
  for (const InstanceRecord& instance : instances)
  {
    descriptions.append(DescribeInstance(instance));
  }
  answer.SetJson(ToStyledJson(descriptions));
  return true;
}

Json::Value HostRestApi::DescribeInstance(const InstanceRecord& instance)
{
  Json::Value tags;
  // Main tags that are not a JSON object, or not JSON at all, become an empty object instead of
  // failing the request.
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
  return description;
}

void HostRestApi::AnswerInstance(const InstanceRecord& instance, RestAnswer& answer)
{
  answer.SetJson(ToStyledJson(DescribeInstance(instance)));
}

bool HostRestApi::ListInstances(const RestRequest&, const Path&, RestAnswer& answer)
{
  Json::Value ids(Json::arrayValue);
  for (const std::string& id : context_.GetIndex().ListInstances())
  {
    ids.append(id);
  }
  answer.SetJson(ToStyledJson(ids));
  return true;
}

bool HostRestApi::StoreInstance(const RestRequest& request, const Path&, RestAnswer& answer)
{
  std::string id;
  // When the request carries its body as a file, the instance is stored from that file; otherwise
  // it is stored from the in-memory body. Both calls fill id.
  const StoreStatus status =
      request.bodyFile ? context_.Store(*request.bodyFile, id) : context_.Store(request.body, id);
  Json::Value result(Json::objectValue);
  result["ID"] = id;
  result["Path"] = "/instances/" + id;
  // Every status other than StoreStatus_Success is reported as "AlreadyStored".
  result["Status"] = (status == StoreStatus_Success ? "Success" : "AlreadyStored");
  answer.SetJson(ToStyledJson(result));
  return true;
}

bool HostRestApi::GetInstance(const RestRequest&, const Path& path, RestAnswer& answer)
{
  InstanceRecord instance;
  if (!context_.GetIndex().LookupInstance(path[1], instance))
  {
    throw HostException(VelkarnPluginErrorCode_InexistentItem, "unknown instance " + path[1]);
  }
  AnswerInstance(instance, answer);
  return true;
}

bool HostRestApi::DeleteInstance(const RestRequest&, const Path& path, RestAnswer& answer)
{
  // Delete returns false for an unknown ID, which becomes InexistentItem; success answers an empty
  // JSON object.
  if (!context_.Delete(path[1]))
  {
    throw HostException(VelkarnPluginErrorCode_InexistentItem, "unknown instance " + path[1]);
  }
  AnswerEmptyObject(answer);
  return true;
}

bool HostRestApi::GetInstanceFile(const RestRequest&, const Path& path, RestAnswer& answer)
{
  // The file is assigned to the answer first and then tested; an empty result from OpenFile counts
  // as an unknown instance.
  answer.file = context_.OpenFile(path[1]);
  if (!answer.file)
  {
    throw HostException(VelkarnPluginErrorCode_InexistentItem, "unknown instance " + path[1]);
  }
  answer.contentType = "application/dicom";
  return true;
}

bool HostRestApi::GetMetadata(const RestRequest&, const Path& path, RestAnswer& answer)
{
  // A key that is not a number fails in ParseMetadataKey before the index is asked. The value is
  // read straight into the body and sent as text. An unknown instance and a missing key give the
  // same error.
  if (!context_.GetIndex().LookupMetadata(path[1], ParseMetadataKey(path[3]), answer.body))
  {
    throw HostException(VelkarnPluginErrorCode_InexistentItem, "no metadata " + path[3] + " for " + path[1]);
  }
  answer.contentType = "text/plain";
  return true;
}

bool HostRestApi::SetMetadata(const RestRequest& request, const Path& path, RestAnswer& answer)
{
  // The body is stored as given. A false result is reported as an unknown instance.
  if (!context_.GetIndex().SetMetadata(path[1], ParseMetadataKey(path[3]), request.body))
  {
    throw HostException(VelkarnPluginErrorCode_InexistentItem, "unknown instance " + path[1]);
  }
  AnswerEmptyObject(answer);
  return true;
}

bool HostRestApi::DeleteMetadata(const RestRequest&, const Path& path, RestAnswer& answer)
{
  if (!context_.GetIndex().DeleteMetadata(path[1], ParseMetadataKey(path[3])))
  {
    throw HostException(VelkarnPluginErrorCode_InexistentItem, "no metadata " + path[3] + " for " + path[1]);
  }
  AnswerEmptyObject(answer);
  return true;
}

bool HostRestApi::GetChanges(const RestRequest& request, const Path&, RestAnswer& answer)
{
  // "?last": where the log ends, for a reader that starts following it there
  // (a long history is then not read page by page).
  for (const auto& argument : request.getArguments)
  {
    if (argument.first == "last")
    {
      Json::Value result(Json::objectValue);
      result["Changes"] = Json::arrayValue;
      result["Done"] = true;
      result["Last"] = Json::Int64(context_.GetIndex().GetLastChangeSequence());
      answer.SetJson(ToStyledJson(result));
      return true;
    }
  }

  // limit defaults to 100 and is capped at 10000.
  const uint32_t limit =
      static_cast<uint32_t>(ParseUnsigned(GetArgument(request, "limit", "100"), 10000, "limit"));
  // since is bounded by the int64 maximum, so the cast keeps it non-negative; it defaults to 0.
  const int64_t since = static_cast<int64_t>(
      ParseUnsigned(GetArgument(request, "since", "0"), std::numeric_limits<int64_t>::max(), "since"));

  std::vector<ChangeRecord> changes;
  bool done = false;
  int64_t last = 0;
  // An explicit limit of 0 is replaced by 100, so the index is never asked for an empty page.
  context_.GetIndex().GetChanges(since, limit == 0 ? 100 : limit, changes, done, last);

  static const char* const changeNames[] = {
      "CompletedSeries", "Deleted",        "NewChildInstance",  "NewInstance",    "NewPatient",
      "NewSeries",       "NewStudy",       "StablePatient",     "StableSeries",   "StableStudy",
      "VelkarnStarted",  "VelkarnStopped", "UpdatedAttachment", "UpdatedMetadata"};
  static const char* const resourceNames[] = {"Patient", "Study", "Series", "Instance", "None"};
  // The names follow the values of the plug-in interface, which start at 0.
  static_assert(std::size(changeNames) == VelkarnPluginChangeType_UpdatedMetadata + 1);
  static_assert(std::size(resourceNames) == VelkarnPluginResourceType_None + 1);

  Json::Value result(Json::objectValue);
  result["Changes"] = Json::arrayValue;
  for (const ChangeRecord& change : changes)
  {
    Json::Value item(Json::objectValue);
    item["Seq"] = Json::Int64(change.seq);
    // Type codes outside the tables appear as "?" instead of being read past the end of the
    // tables.
    item["ChangeType"] = NameOf(changeNames, change.changeType);
    item["ResourceType"] = NameOf(resourceNames, change.resourceType);
    item["ID"] = change.resourceId;
    // The path is always built under /instances/, whatever the resource type.
    item["Path"] = "/instances/" + change.resourceId;
    item["Date"] = change.date;
    result["Changes"].append(item);
  }
  result["Done"] = done;
  result["Last"] = Json::Int64(last);
  answer.SetJson(ToStyledJson(result));
  return true;
}

bool HostRestApi::ListPeers(const RestRequest&, const Path&, RestAnswer& answer)
{
  Json::Value names(Json::arrayValue);
  for (const std::string& name : context_.GetIndex().ListDeclarations(peersCategory_))
  {
    names.append(name);
  }
  answer.SetJson(ToStyledJson(names));
  return true;
}

bool HostRestApi::GetPeer(const RestRequest& request, const Path& path, RestAnswer& answer)
{
  std::string json;
  if (!context_.GetIndex().LookupDeclaration(peersCategory_, path[1], json))
  {
    throw HostException(VelkarnPluginErrorCode_InexistentItem, "unknown peer " + path[1]);
  }
  Json::Value value;
  ParseJson(json, value);
  // The headers carry the peer's credentials: HTTP clients see their names.
  if (!request.internal)
  {
    MaskHeaderValues(value);
  }
  answer.SetJson(ToStyledJson(value));
  return true;
}

bool HostRestApi::SetPeer(const RestRequest& request, const Path& path, RestAnswer& answer)
{
  // The body passes through CheckDeclarationBody before it reaches the index, so a body that it
  // throws on is never stored.
  context_.GetIndex().SetDeclaration(peersCategory_, path[1], CheckDeclarationBody(request.body));
  AnswerEmptyObject(answer);
  return true;
}

bool HostRestApi::DeletePeer(const RestRequest&, const Path& path, RestAnswer& answer)
{
  if (!context_.GetIndex().DeleteDeclaration(peersCategory_, path[1]))
  {
    throw HostException(VelkarnPluginErrorCode_InexistentItem, "unknown peer " + path[1]);
  }
  AnswerEmptyObject(answer);
  return true;
}

bool HostRestApi::GetGlobalProperty(const RestRequest&, const Path& path, RestAnswer& answer)
{
  // Same number rule as metadata keys: a non-negative int32, or ParameterOutOfRange.
  const int32_t property =
      static_cast<int32_t>(ParseUnsigned(path[1], std::numeric_limits<int32_t>::max(), "global property"));
  if (!context_.GetIndex().LookupGlobalProperty(property, answer.body))
  {
    throw HostException(VelkarnPluginErrorCode_InexistentItem, "no global property " + path[1]);
  }
  answer.contentType = "text/plain";
  return true;
}

bool HostRestApi::ListPlugins(const RestRequest&, const Path&, RestAnswer& answer)
{
  Json::Value names(Json::arrayValue);
  for (const std::string& name : plugins_.ListPluginNames())
  {
    names.append(name);
  }
  // An empty root means the built-in DICOMweb module is off, so "dicom-web" is listed only when
  // the module is on.
  if (!dicomWebRoot_.empty())
  {
    names.append("dicom-web");
  }
  answer.SetJson(ToStyledJson(names));
  return true;
}

bool HostRestApi::DescribePlugin(const RestRequest&, const Path& path, RestAnswer& answer)
{
  Json::Value description;
  // The built-in module is described without the plug-in directory. With the module off,
  // "dicom-web" falls through to the directory like any other name.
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

bool HostRestApi::GetExplorerFile(const RestRequest& request, const Path&, RestAnswer& answer)
{
  // The full URI is passed on. A false result for an unknown file makes Handle report the URI as
  // unknown.
  return ServeExplorer(request.uri, plugins_.GetExplorerScripts(), answer);
}
}  // namespace VelkarnHost
