#include "Plugin/DicomWebClient.h"

#include "HostAccess/HttpClient.h"
#include "Plugin/RequestAuthentication.h"
#include "Plugin/RetryAfter.h"
#include "Plugin/StowFailureReasons.h"
#include "Plugin/StowRsAnswer.h"
#include "VelkarnFramework/Sources/Logging.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <strings.h>

#include <chrono>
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

const char* const NOT_ACKNOWLEDGED = "Not acknowledged by the DICOMweb server";
const char* const TOO_LARGE = "the destination refused the instance as too large (HTTP status 413)";
const char* const BAD_FORMAT = "Bad format of the DICOMweb answer";

// The value of the answer header "name", whatever the case the server wrote
// it in; empty when absent.
std::string FindHeader(const VelkarnPlugins::HttpClient::HttpHeaders& headers, const char* name)
{
  for (const auto& header : headers)
  {
    if (strcasecmp(header.first.c_str(), name) == 0)
    {
      return header.second;
    }
  }
  return std::string();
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

  if (readWholeAnswer_)
  {
    parts_.push_back(Part{sopInstanceUid, dicom});
    return;
  }

  body_.AddDicomPart(std::string(), dicom);
  sentInstances_.insert(sopInstanceUid);
}

bool DicomWebClient::Execute()
{
  StartExecution();

  if (readWholeAnswer_)
  {
    return ExecuteReadingWholeAnswer();
  }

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

bool DicomWebClient::ExecuteReadingWholeAnswer()
{
  std::set<std::string> notAcknowledged;
  for (const Part& part : parts_)
  {
    notAcknowledged.insert(part.sopInstanceUid);
  }

  if (!parts_.empty() && !SendParts(0, parts_.size(), notAcknowledged))
  {
    return false;
  }

  TransferReport& report = GetMutableReport();
  for (const std::string& uid : notAcknowledged)
  {
    LOG(ERROR) << "Cannot send to the remote server the SOP Instance UID: " << uid;
    report.RefuseInstance(uid, NOT_ACKNOWLEDGED);
  }

  return report.GetRefusedInstances().empty();
}

bool DicomWebClient::SendParts(size_t first, size_t last, std::set<std::string>& notAcknowledged)
{
  TransferReport& report = GetMutableReport();

  VelkarnPlugins::HttpClient client;
  {
    MultipartBody body;
    for (size_t i = first; i < last; i++)
    {
      body.AddDicomPart(std::string(), parts_[i].dicom);
    }
    body.PreparePost(client, GetUrl() + "/studies", "multipart/related; type=\"application/dicom\"",
                     {{"Accept", "application/dicom+json"}}, GetHeaders(), GetCancellation());
  }

  VelkarnPlugins::HttpClient::HttpHeaders headers;
  std::string answer;
  try
  {
    const std::function<bool()> perform = [&]()
    {
      client.ExecuteAnyStatus(headers, answer);
      return client.GetHttpStatus() >= 200 && client.GetHttpStatus() < 300;
    };
    RequestAuthentication* authentication = GetAuthentication();
    if (authentication == nullptr)
    {
      perform();
    }
    else if (!authentication->Execute(client, perform, GetCancellation()) &&
             authentication->GetFailure().IsFailure())
    {
      authentication->GetFailure().ReportTo(report);  // Nothing was sent
      return false;
    }
  }
  catch (const Velkarn::VelkarnException&)
  {
    // No answer: the HTTP layer has logged why.
    if (TransferReport::MayHaveBeenStored(0, client.GetTransportFailure()))
    {
      for (size_t i = first; i < last; i++)
      {
        report.MarkPossiblyStored(parts_[i].sopInstanceUid);
      }
    }
    report.ReportHttpFailure(0, client.GetTransportFailure());
    return false;
  }

  const uint16_t status = client.GetHttpStatus();
  // These answers say, instance by instance, what became of the request (a
  // 409: nothing stored, each failure with its reason).
  const bool answersPerInstance = (status >= 200 && status < 300) || status == 409;

  if (status == 413)
  {
    if (last - first == 1)
    {
      notAcknowledged.erase(parts_[first].sopInstanceUid);
      LOG(ERROR) << "The DICOMweb server refused the SOP Instance UID " << parts_[first].sopInstanceUid
                 << ": " << TOO_LARGE;
      report.RefuseInstance(parts_[first].sopInstanceUid, TOO_LARGE);
      return true;
    }
    // Halves of a batch that is too large, each on its own: the second is
    // sent even when the first has refusals.
    const size_t middle = first + (last - first) / 2;
    return SendParts(first, middle, notAcknowledged) && SendParts(middle, last, notAcknowledged);
  }

  if (!answersPerInstance)
  {
    if (TransferReport::MayHaveBeenStored(status, VelkarnPluginHttpFailure_None))
    {
      for (size_t i = first; i < last; i++)
      {
        report.MarkPossiblyStored(parts_[i].sopInstanceUid);
      }
    }
    std::chrono::seconds delay;
    if ((status == 429 || status == 503) &&
        ParseRetryAfter(delay, FindHeader(headers, "Retry-After"), std::chrono::system_clock::now()))
    {
      report.SetRetryAfter(delay);
    }
    report.ReportHttpFailure(status, VelkarnPluginHttpFailure_None);
    return false;
  }

  if (!ReadAnswer(answer, FindHeader(headers, "Content-Type"), notAcknowledged))
  {
    LOG(ERROR) << BAD_FORMAT;
    if (status == 409)
    {
      report.ReportHttpFailure(status, VelkarnPluginHttpFailure_None);  // Nothing stored, and no detail
    }
    else
    {
      report.RefuseBatch(BAD_FORMAT);
    }
    return false;
  }
  return true;
}

bool DicomWebClient::ReadAnswer(const std::string& body, const std::string& contentType,
                                std::set<std::string>& notAcknowledged)
{
  StowRsAnswer answer;
  if (!StowRsAnswer::Read(answer, body, contentType))
  {
    return false;
  }

  TransferReport& report = GetMutableReport();

  // Only the instances of this request count: an acknowledgement of a UID
  // that was not sent, or was already answered for, is ignored.
  for (const StowRsAnswer::Item& item : answer.referenced)
  {
    if (notAcknowledged.erase(item.sopInstanceUid) != 0)
    {
      report.MarkPossiblyStored(item.sopInstanceUid);
    }
  }

  for (const StowRsAnswer::Item& item : answer.failed)
  {
    if (notAcknowledged.erase(item.sopInstanceUid) == 0)
    {
      continue;
    }
    if (item.hasReason && IsStowWarning(item.reason))
    {
      report.MarkPossiblyStored(item.sopInstanceUid);  // Stored, with a warning
    }
    else if (item.hasReason)
    {
      LOG(ERROR) << "The DICOMweb server refused the SOP Instance UID " << item.sopInstanceUid << ": "
                 << DescribeStowFailureReason(item.reason);
      report.RefuseInstance(item.sopInstanceUid, DescribeStowFailureReason(item.reason));
      if (item.reason == STOW_ALREADY_HELD)
      {
        report.MarkAlreadyHeld(item.sopInstanceUid);
      }
    }
    else
    {
      LOG(ERROR) << "The DICOMweb server refused the SOP Instance UID " << item.sopInstanceUid;
      report.RefuseInstance(item.sopInstanceUid, "the destination refused the instance without a reason");
    }
  }
  return true;
}
