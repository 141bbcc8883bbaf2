/*
 * Routes requests under a configurable root to DICOMweb handlers: declarations of DICOMweb servers
 * kept in the index under one category, a STOW-RS receiver, and QIDO-RS style listings of studies
 * and of a study's instances, answered as DICOM JSON. Handle strips the root with SplitModulePath
 * and dispatches on the path's shape and the method; IsStoreRequest applies the same test for POST
 * studies to a request head alone. Store checks the content type and free space, splits the whole
 * multipart body into parts before storing any, then passes each part to StorePart and gathers the
 * referenced and failed SOP items into one answer. The body is either in memory or in a mapped
 * temporary file whose pages are released as parts are searched and stored.
 */
#include "Host/Sources/DicomWebModule.h"

#include "Host/Logging/HostLog.h"
#include "Host/Sources/HostException.h"
#include "Host/Sources/HostRestApi.h"
#include "Host/Sources/JsonTools.h"
#include "Host/Sources/UriTools.h"

#include <cstring>
#include <functional>
#include <limits>
#include <memory>

namespace VelkarnHost
{
namespace
{
// Category of the index's declarations that holds the DICOMweb servers, each a JSON text under its
// name.
const char* const serversCategory_ = "dicomweb-servers";

// Failure reasons of the Failed SOP Sequence: "Processing failure", and
// "Refused: Out of Resources" for a part that the full storage refused.
const int processingFailure_ = 0x0110;
const int outOfResources_ = 0xA700;

// A DICOM JSON attribute, {"vr": vr, "Value": [value]}: even a single value goes in a one-element
// array.
Json::Value MakeElement(const char* vr, const Json::Value& value)
{
  Json::Value element(Json::objectValue);
  element["vr"] = vr;
  element["Value"] = Json::arrayValue;
  element["Value"].append(value);
  return element;
}

// Item of the Referenced or Failed SOP Sequence: Referenced SOP Class UID (0008,1150) and
// Referenced SOP Instance UID (0008,1155), each left out when empty, so a part that failed before
// its UIDs were read gives an item with neither.
Json::Value MakeSopReference(const std::string& sopClassUid, const std::string& sopInstanceUid)
{
  Json::Value item(Json::objectValue);
  if (!sopClassUid.empty())
  {
    item["00081150"] = MakeElement("UI", sopClassUid);
  }
  if (!sopInstanceUid.empty())
  {
    item["00081155"] = MakeElement("UI", sopInstanceUid);
  }
  return item;
}
}  // namespace

DicomWebModule::DicomWebModule(ServerContext& context, const std::string& root, uint32_t maximumParts)
    : context_(context), root_(NormalizeRoot(root)), maximumParts_(maximumParts)
{
}

std::string DicomWebModule::NormalizeRoot(const std::string& root)
{
  std::string result = root;
  while (!result.empty() && result.back() == '/')
  {
    result.pop_back();
  }
  if (!result.empty() && result.front() != '/')
  {
    result.insert(result.begin(), '/');
  }
  return result;
}

bool DicomWebModule::SplitModulePath(const std::string& uri, std::vector<std::string>& path) const
{
  // The URI must start with root_ and, when longer, go on with '/': with root "/dicom-web",
  // "/dicom-web" and "/dicom-web/studies" are taken, "/dicom-webx" is not. An empty root_ matches
  // every URI.
  if (uri.compare(0, root_.size(), root_) != 0 || (uri.size() > root_.size() && uri[root_.size()] != '/'))
  {
    return false;
  }
  path = SplitPath(uri.substr(root_.size()));
  return true;
}

bool DicomWebModule::IsStoreRequest(const RestRequest& head) const
{
  std::vector<std::string> path;
  // The same test as Handle's first branch with the POST method, so the caller can tell from the
  // head alone how to collect the body.
  return head.method == VelkarnPluginHttpMethod_Post && SplitModulePath(head.uri, path) && path.size() == 1 &&
         path[0] == "studies";
}

bool DicomWebModule::Handle(const RestRequest& request, RestAnswer& answer)
{
  std::vector<std::string> path;
  if (!SplitModulePath(request.uri, path))
  {
    return false;
  }
  // Shapes taken: ["studies"], ["studies", uid, "instances"], ["servers"] and ["servers", name];
  // any other path under the root returns false so another handler can take it.
  if (path.size() == 1 && path[0] == "studies")
  {
    if (request.method == VelkarnPluginHttpMethod_Post)
    {
      Store(request, answer);
    }
    else if (request.method == VelkarnPluginHttpMethod_Get)
    {
      ListStudies(request, answer);
    }
    else
    {
      RefuseMethod(answer, "GET,POST");
    }
    return true;
  }
  if (path.size() == 3 && path[0] == "studies" && path[2] == "instances")
  {
    if (request.method == VelkarnPluginHttpMethod_Get)
    {
      ListStudyInstances(request, path[1], answer);
    }
    else
    {
      RefuseMethod(answer, "GET");
    }
    return true;
  }
  if ((path.size() == 1 || path.size() == 2) && path[0] == "servers")
  {
    // An empty name stands for the list of servers itself.
    HandleServers(request, path.size() == 2 ? path[1] : "", answer);
    return true;
  }
  return false;
}

void DicomWebModule::HandleServers(const RestRequest& request, const std::string& name, RestAnswer& answer)
{
  ServerIndex& index = context_.GetIndex();
  if (name.empty())
  {
    if (request.method != VelkarnPluginHttpMethod_Get)
    {
      RefuseMethod(answer, "GET");
      return;
    }
    Json::Value names(Json::arrayValue);
    // The list gives names only; a declaration is read one at a time by its name.
    for (const std::string& server : index.ListDeclarations(serversCategory_))
    {
      names.append(server);
    }
    answer.SetJson(ToStyledJson(names));
    return;
  }

  switch (request.method)
  {
    case VelkarnPluginHttpMethod_Get:
    {
      std::string json;
      if (!index.LookupDeclaration(serversCategory_, name, json))
      {
        throw HostException(VelkarnPluginErrorCode_InexistentItem, "unknown DICOMweb server " + name);
      }
      Json::Value value;
      ParseJson(json, value);
      // The headers carry the server's credentials: HTTP clients see their names.
      if (!request.internal)
      {
        MaskHeaderValues(value);
      }
      answer.SetJson(ToStyledJson(value));
      break;
    }
    case VelkarnPluginHttpMethod_Put:
      // PUT stores what CheckDeclarationBody returns from the body under the name and answers an
      // empty JSON object.
      index.SetDeclaration(serversCategory_, name, CheckDeclarationBody(request.body));
      answer.SetJson("{}");
      break;
    case VelkarnPluginHttpMethod_Delete:
      // DELETE of an unknown name fails like GET does rather than answering success.
      if (!index.DeleteDeclaration(serversCategory_, name))
      {
        throw HostException(VelkarnPluginErrorCode_InexistentItem, "unknown DICOMweb server " + name);
      }
      answer.SetJson("{}");
      break;
    default:
      RefuseMethod(answer, "GET,PUT,DELETE");
      break;
  }
}

void DicomWebModule::Store(const RestRequest& request, RestAnswer& answer)
{
  // Header names are looked up in lower case; a missing Content-Type gives an empty type, which
  // the test below refuses.
  auto contentType = request.headers.find("content-type");
  const std::string type = contentType != request.headers.end() ? contentType->second : "";
  // Only the media type before the first ';' is compared, case-insensitively: "Multipart/Related;
  // type=application/dicom" passes.
  if (ToLowerAscii(type.substr(0, type.find(';'))) != "multipart/related")
  {
    throw HostException(VelkarnPluginErrorCode_UnsupportedMediaType,
                        "STOW-RS expects multipart/related, not \"" + type + "\"");
  }
  // A missing "type" parameter is accepted; any value other than application/dicom is refused.
  const std::string partType = ToLowerAscii(GetHeaderParameter(type, "type"));
  if (!partType.empty() && partType != "application/dicom")
  {
    throw HostException(VelkarnPluginErrorCode_UnsupportedMediaType,
                        "STOW-RS parts must be application/dicom, not \"" + partType + "\"");
  }

  // Refused as a whole, before any part is read, below the minimum free space.
  context_.CheckRoomForUpload();

  // A large body is in a file, read through a mapping whose pages are given
  // back once searched or stored: the memory it takes stays near the size of
  // a part's header, whatever the body's size.
  std::unique_ptr<MappedFile> bodyFile;
  // Parts are views into this: request.body by default, the mapping's content when the body is in
  // a file.
  std::string_view body = request.body;
  std::function<void(std::string_view)> searched;
  if (request.bodyFile)
  {
    int error = 0;
    bodyFile = MappedFile::Map(*request.bodyFile, error);
    if (!bodyFile)
    {
      throw HostException(VelkarnPluginErrorCode_InternalError,
                          std::string("cannot map the body's temporary file: ") + std::strerror(error));
    }
    body = bodyFile->GetContent();
    // ReadMultipart calls this with each range it has searched so the mapping can give those pages
    // back; it captures bodyFile by reference and is used only within this call.
    searched = [&bodyFile](std::string_view range) { bodyFile->Release(range); };
  }

  // Every part is split (as views of the body) before the first is stored,
  // so a request over the limit stores nothing.
  std::vector<MultipartPart> parts;
  // The boundary comes from the same Content-Type; maximumParts_ caps how many parts ReadMultipart
  // accepts.
  switch (ReadMultipart(body, GetHeaderParameter(type, "boundary"), maximumParts_, parts, searched))
  {
    case MultipartResult_Success:
      break;
    case MultipartResult_TooManyParts:
    {
      LogInfo("STOW-RS: refused a request of more than " + std::to_string(maximumParts_) +
              " parts (StowMaximumParts)");
      Json::Value refusal(Json::objectValue);
      refusal["HttpStatus"] = 413;
      refusal["Message"] = "more than " + std::to_string(maximumParts_) + " parts in one request";
      // The limit is answered as a 413 with a JSON body rather than thrown, so the client learns
      // the limit.
      answer.status = 413;
      answer.SetJson(ToStyledJson(refusal));
      return;
    }
    default:
      throw HostException(VelkarnPluginErrorCode_BadRequest, "malformed multipart body");
  }
  // A body that parses but holds no part is refused like a malformed one.
  if (parts.empty())
  {
    throw HostException(VelkarnPluginErrorCode_BadRequest, "malformed multipart body");
  }

  Json::Value referenced(Json::arrayValue);
  Json::Value failed(Json::arrayValue);
  std::string firstError;  // the parts that fail make one log line, not one each
  for (const MultipartPart& part : parts)
  {
    DicomSummary summary;
    std::string error;
    // Processing failure unless StorePart sees full storage and sets Out of Resources.
    int reason = processingFailure_;
    const bool stored = StorePart(part, bodyFile.get(), summary, error, reason);
    if (bodyFile)
    {
      // Each part's range is released once handled, stored or not, so the mapping's resident pages
      // stay near one part.
      bodyFile->Release(part.body);
    }
    if (stored)
    {
      referenced.append(MakeSopReference(summary.sopClassUid, summary.sopInstanceUid));
      continue;
    }
    if (firstError.empty())
    {
      firstError = error;
    }
    Json::Value item = MakeSopReference(summary.sopClassUid, summary.sopInstanceUid);
    // Failure Reason (0008,1197), VR US, added to the SOP reference of the part that failed.
    item["00081197"] = MakeElement("US", reason);
    failed.append(item);
  }
  if (!failed.empty())
  {
    LogWarning("STOW-RS: " + std::to_string(failed.size()) + " of " + std::to_string(parts.size()) +
               " parts could not be stored, the first because: " + firstError);
  }

  Json::Value result(Json::objectValue);
  // Referenced SOP Sequence (0008,1199) is always present, empty when nothing was stored; Failed
  // SOP Sequence (0008,1198) only when a part failed.
  result["00081199"] = Json::objectValue;
  result["00081199"]["vr"] = "SQ";
  result["00081199"]["Value"] = referenced;
  if (!failed.empty())
  {
    result["00081198"] = Json::objectValue;
    result["00081198"]["vr"] = "SQ";
    result["00081198"]["Value"] = failed;
  }
  // DICOMweb: all stored 200, some stored 202, none stored 409.
  answer.status = failed.empty() ? 200 : (referenced.empty() ? 409 : 202);
  answer.contentType = "application/dicom+json";
  answer.body = ToStyledJson(result);
}

bool DicomWebModule::StorePart(const MultipartPart& part, const MappedFile* bodyFile, DicomSummary& summary,
                               std::string& error, int& reason)
{
  auto partContentType = part.headers.find("content-type");
  // A part without its own Content-Type is taken as DICOM; otherwise its media type is compared
  // like the request's, parameters stripped.
  const bool isDicom = partContentType == part.headers.end() ||
                       ToLowerAscii(partContentType->second.substr(0, partContentType->second.find(';'))) ==
                           "application/dicom";
  if (!isDicom)
  {
    error = "the part is not application/dicom";
    return false;
  }
  try
  {
    // The summary can be partly filled when this fails on a missing UID, so the failure item may
    // still carry the SOP Class UID.
    if (!ParseDicomInstance(part.body, summary, error))
    {
      return false;
    }
    std::string id;
    // With a file body, part.body is a view into bodyFile's mapping, and the Store overload taking
    // the mapped file is used for it.
    if (bodyFile != nullptr)
    {
      context_.Store(*bodyFile, part.body, id);
    }
    else
    {
      context_.Store(part.body, id);
    }
    return true;
  }
  catch (const HostException& e)
  {
    // Only HostException is caught here; full storage becomes Out of Resources, every other code
    // keeps Processing failure.
    error = e.Describe();
    if (e.GetErrorCode() == VelkarnPluginErrorCode_FullStorage)
    {
      reason = outOfResources_;
    }
    return false;
  }
}

void DicomWebModule::ListStudies(const RestRequest& request, RestAnswer& answer)
{
  // limit and offset default to 0 and cannot exceed the uint32_t range; what a limit of 0 means is
  // up to the index.
  const uint32_t limit = static_cast<uint32_t>(
      ParseUnsigned(GetArgument(request, "limit", "0"), std::numeric_limits<uint32_t>::max(), "limit"));
  const uint32_t offset = static_cast<uint32_t>(
      ParseUnsigned(GetArgument(request, "offset", "0"), std::numeric_limits<uint32_t>::max(), "offset"));

  Json::Value studies(Json::arrayValue);
  for (const StudyRecord& study : context_.GetIndex().ListStudies(limit, offset))
  {
    Json::Value tags;
    // Stored tags that do not parse or are not an object count as none, so the study is still
    // listed with its UIDs and count.
    if (!ParseJson(study.mainDicomTags, tags) || !tags.isObject())
    {
      tags = Json::objectValue;
    }
    Json::Value item(Json::objectValue);
    item["0020000D"] = MakeElement("UI", study.studyInstanceUid);
    item["00100020"] = MakeElement("LO", study.patientId);
    // Number of Study Related Instances (0020,1208), written as an integer.
    item["00201208"] = MakeElement("IS", Json::Int64(study.instancesCount));
    if (tags.isMember("PatientName"))
    {
      Json::Value name(Json::objectValue);
      // The stored PatientName string goes out as the Alphabetic group of a PN value.
      name["Alphabetic"] = tags["PatientName"];
      item["00100010"] = MakeElement("PN", name);
    }
    // Keyword in the stored tags, then DICOM tag and VR; missing or empty values are left out.
    const std::pair<const char*, std::pair<const char*, const char*>> optional[] = {
        {"StudyDate", {"00080020", "DA"}},
        {"AccessionNumber", {"00080050", "SH"}},
        {"StudyDescription", {"00081030", "LO"}},
    };
    for (const auto& tag : optional)
    {
      if (tags.isMember(tag.first) && !tags[tag.first].asString().empty())
      {
        item[tag.second.first] = MakeElement(tag.second.second, tags[tag.first]);
      }
    }
    studies.append(item);
  }
  answer.contentType = "application/dicom+json";
  answer.body = ToStyledJson(studies);
}

void DicomWebModule::ListStudyInstances(const RestRequest& request, const std::string& studyInstanceUid,
                                        RestAnswer& answer)
{
  const uint32_t limit = static_cast<uint32_t>(
      ParseUnsigned(GetArgument(request, "limit", "0"), std::numeric_limits<uint32_t>::max(), "limit"));
  const uint32_t offset = static_cast<uint32_t>(
      ParseUnsigned(GetArgument(request, "offset", "0"), std::numeric_limits<uint32_t>::max(), "offset"));

  Json::Value instances(Json::arrayValue);
  for (const InstanceRecord& instance :
       context_.GetIndex().ListStudyInstances(studyInstanceUid, limit, offset))
  {
    Json::Value tags;
    if (!ParseJson(instance.mainDicomTags, tags) || !tags.isObject())
    {
      tags = Json::objectValue;
    }
    Json::Value item(Json::objectValue);
    item["00080016"] = MakeElement("UI", instance.sopClassUid);
    item["00080018"] = MakeElement("UI", instance.sopInstanceUid);
    item["0020000D"] = MakeElement("UI", instance.studyInstanceUid);
    item["0020000E"] = MakeElement("UI", instance.seriesInstanceUid);
    // Instance Number (0020,0013) only when stored and not empty.
    if (tags.isMember("InstanceNumber") && !tags["InstanceNumber"].asString().empty())
    {
      item["00200013"] = MakeElement("IS", tags["InstanceNumber"]);
    }
    instances.append(item);
  }
  answer.contentType = "application/dicom+json";
  answer.body = ToStyledJson(instances);
}
}  // namespace VelkarnHost
