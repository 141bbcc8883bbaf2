#include "Plugin/DicomWebClient.h"

#include "Plugin/HttpHelpers.h"
#include "VelkarnFramework/Sources/Logging.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

namespace
{
// The only item of the "Value" array of the Referenced SOP Instance UID
// (0008,1155) of one Referenced SOP Sequence item. False if the item does not
// have exactly that shape.
bool GetReferencedSopInstanceUid(std::string& uid, const Json::Value& item)
{
  if (!item.isObject() || !item.isMember("00081155"))
  {
    return false;
  }

  const Json::Value& tag = item["00081155"];
  if (!tag.isObject() || !tag.isMember("Value"))
  {
    return false;
  }

  const Json::Value& values = tag["Value"];
  if (!values.isArray() || values.size() != 1 || !values[0].isString())
  {
    return false;
  }

  uid = values[0].asString();
  return true;
}
}  // namespace

DicomWebClient::DicomWebClient(const std::string& root, const std::map<std::string, std::string>& headers)
    : executed_(false), root_(RemoveTrailingSlashes(root)), headers_(headers)
{
}

bool DicomWebClient::TestConnection()
{
  VelkarnPlugins::HttpClient client;
  client.SetUrl(root_ + "/studies?limit=1");
  client.AddHeader("Accept", "application/dicom+json");
  AddHttpHeaders(client, headers_);

  Json::Value answer;
  return ExecuteHttpClient(answer, client) && answer.isArray();
}

void DicomWebClient::AddDicom(const std::string& sopInstanceUid, const std::string& dicom)
{
  if (executed_)
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadSequenceOfCalls);
  }

  body_.AddDicomPart(std::string(), dicom);
  sentInstances_.insert(sopInstanceUid);
}

bool DicomWebClient::Execute()
{
  if (executed_)
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadSequenceOfCalls);
  }
  executed_ = true;

  Json::Value parsed;
  if (!body_.Post(parsed, root_ + "/studies", "multipart/related; type=\"application/dicom\"",
                  {{"Accept", "application/dicom+json"}}, headers_))
  {
    return false;
  }

  // Read through a constant reference: a missing member must never be created
  const Json::Value& answer = parsed;

  // Referenced SOP Sequence (0008,1199): the instances that the server stored
  if (!answer.isObject() || !answer.isMember("00081199") || !answer["00081199"].isObject() ||
      !answer["00081199"].isMember("Value") || !answer["00081199"]["Value"].isArray())
  {
    LOG(ERROR) << "Bad format of the DICOMweb answer";
    return false;
  }

  std::set<std::string> notAcknowledged = sentInstances_;

  const Json::Value& referenced = answer["00081199"]["Value"];
  for (Json::Value::ArrayIndex i = 0; i < referenced.size(); i++)
  {
    std::string uid;
    if (!GetReferencedSopInstanceUid(uid, referenced[i]))
    {
      return false;
    }
    notAcknowledged.erase(uid);
  }

  for (const std::string& uid : notAcknowledged)
  {
    LOG(ERROR) << "Cannot send to the remote server the SOP Instance UID: " << uid;
  }

  return notAcknowledged.empty();
}
