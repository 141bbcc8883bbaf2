#include "Plugin/DicomWebClient.h"

#include "Plugin/RequestAuthentication.h"
#include "VelkarnFramework/Sources/Logging.h"

#include <cstdio>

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

// The Failure Reason (0008,1197) that the answer's Failed SOP Sequence
// (0008,1198) gives for "uid", as "STOW-RS failure reason 0xNNNN"; a generic
// sentence when the answer names no reason for it.
std::string GetFailureReason(const Json::Value& answer, const std::string& uid)
{
  const Json::Value& failed = answer["00081198"];
  if (failed.isObject() && failed["Value"].isArray())
  {
    for (const Json::Value& item : failed["Value"])
    {
      std::string failedUid;
      if (GetReferencedSopInstanceUid(failedUid, item) && failedUid == uid && item.isMember("00081197") &&
          item["00081197"].isObject() && item["00081197"]["Value"].isArray() &&
          item["00081197"]["Value"].size() == 1 && item["00081197"]["Value"][0].isUInt())
      {
        char code[16];
        std::snprintf(code, sizeof(code), "0x%04X", item["00081197"]["Value"][0].asUInt() & 0xffffu);
        return std::string("STOW-RS failure reason ") + code;
      }
    }
  }

  return "Not acknowledged by the DICOMweb server";
}
}  // namespace

DicomWebClient::DicomWebClient(const std::string& root, const std::map<std::string, std::string>& headers)
    : TransferClientBase(root, headers)
{
}

bool DicomWebClient::TestConnection()
{
  // A search without result may answer 204 instead of an empty array
  return TestConnectionAt(
      "/studies?limit=1", {{"Accept", "application/dicom+json"}},
      [](const Json::Value& answer) { return answer.isArray(); }, true);
}

void DicomWebClient::AddDicom(const std::string& sopInstanceUid, const std::string& dicom)
{
  CheckNotExecuted();

  body_.AddDicomPart(std::string(), dicom);
  sentInstances_.insert(sopInstanceUid);
}

bool DicomWebClient::Execute()
{
  StartExecution();

  Json::Value parsed;
  uint16_t httpStatus = 0;
  VelkarnPluginHttpFailure transportFailure = VelkarnPluginHttpFailure_None;
  if (!body_.Post(parsed, httpStatus, transportFailure, GetUrl() + "/studies",
                  "multipart/related; type=\"application/dicom\"", {{"Accept", "application/dicom+json"}},
                  GetHeaders(), GetCancellation(), GetAuthentication()))
  {
    if (GetAuthentication() != nullptr && GetAuthentication()->GetFailure().IsFailure())
    {
      GetAuthentication()->GetFailure().ReportTo(GetMutableReport());  // Nothing was sent
      return false;
    }

    // A 409 (nothing stored) comes without its body: the whole batch is
    // refused.
    GetMutableReport().ReportHttpFailure(httpStatus, transportFailure);
    return false;
  }

  // Read through a constant reference: a missing member must never be created
  const Json::Value& answer = parsed;

  // Referenced SOP Sequence (0008,1199): the instances that the server stored
  if (!answer.isObject() || !answer.isMember("00081199") || !answer["00081199"].isObject() ||
      !answer["00081199"].isMember("Value") || !answer["00081199"]["Value"].isArray())
  {
    LOG(ERROR) << "Bad format of the DICOMweb answer";
    GetMutableReport().RefuseBatch("Bad format of the DICOMweb answer");
    return false;
  }

  std::set<std::string> notAcknowledged = sentInstances_;

  const Json::Value& referenced = answer["00081199"]["Value"];
  for (Json::Value::ArrayIndex i = 0; i < referenced.size(); i++)
  {
    std::string uid;
    if (!GetReferencedSopInstanceUid(uid, referenced[i]))
    {
      GetMutableReport().RefuseBatch("Bad format of the DICOMweb answer");
      return false;
    }
    notAcknowledged.erase(uid);
  }

  for (const std::string& uid : notAcknowledged)
  {
    LOG(ERROR) << "Cannot send to the remote server the SOP Instance UID: " << uid;
    GetMutableReport().RefuseInstance(uid, GetFailureReason(answer, uid));
  }

  return notAcknowledged.empty();
}
