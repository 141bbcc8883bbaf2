/*
 * Uploads a batch to the Dryx portal as one multipart POST and turns the portal's answer into the
 * transfer report. AddDicom names each part from the number of parts already added and records
 * which SOP Instance UID that name stands for. Execute posts the whole body once, checks the shape
 * of the answer, and maps the file names the portal rejects back to instances through that record.
 * AddDicom goes through CheckNotExecuted, so every part is added before Execute starts.
 */
#include "Plugin/DryxNativeClient.h"

#include "VelkarnFramework/Sources/Logging.h"

namespace
{
// The member is looked up only after isMember confirms it, so a missing member reads as false.
bool IsArrayMember(const Json::Value& object, const char* name)
{
  return object.isMember(name) && object[name].isArray();
}
}  // namespace

DryxNativeClient::DryxNativeClient(const std::string& url, const std::map<std::string, std::string>& headers)
    : TransferClientBase(url, headers)
{
}

bool DryxNativeClient::TestConnection()
{
  // Only the presence of "content" is checked; its value is not inspected.
  return TestConnectionAt("/api/v1/me", {},
                          [](const Json::Value& answer)
                          { return answer.isObject() && answer.isMember("content"); });
}

void DryxNativeClient::AddDicom(const std::string& sopInstanceUid, const std::string& dicom)
{
  CheckNotExecuted();

  // The portal names the files it rejects by these names
  const std::string fileName = "dicom-" + std::to_string(fileNames_.size()) + ".dcm";
  fileNames_[fileName] = sopInstanceUid;

  body_.AddDicomPart("Content-Disposition: form-data; name=\"files\"; filename=\"" + fileName + "\"\r\n",
                     dicom);
}

bool DryxNativeClient::Execute()
{
  StartExecution();

  Json::Value parsed;
  uint16_t httpStatus = 0;
  VelkarnPluginHttpFailure transportFailure = VelkarnPluginHttpFailure_None;
  if (!body_.Post(parsed, httpStatus, transportFailure, GetUrl() + "/api/v1/instances", "multipart/form-data",
                  {}, GetHeaders(), GetCancellation()))
  {
    // A failed post is reported for the whole batch through the HTTP status and transport failure;
    // no instance is refused on its own.
    GetMutableReport().ReportHttpFailure(httpStatus, transportFailure);
    return false;
  }

  // Read through a constant reference: a missing member must never be created
  const Json::Value& answer = parsed;
  // All three arrays must be present, even though "studies" is never read afterwards.
  if (!answer.isObject() || !answer.isMember("content") || !answer["content"].isObject() ||
      !IsArrayMember(answer["content"], "studies") || !IsArrayMember(answer["content"], "badFormatFiles") ||
      !IsArrayMember(answer["content"], "unexpectedErrorFiles"))
  {
    LOG(ERROR) << "Bad format of the Dryx answer";
    GetMutableReport().RefuseBatch("Bad format of the Dryx answer");
    return false;
  }

  const Json::Value& badFormatFiles = answer["content"]["badFormatFiles"];
  const Json::Value& unexpectedErrorFiles = answer["content"]["unexpectedErrorFiles"];
  // Both lists empty means success, whatever "studies" holds.
  if (badFormatFiles.empty() && unexpectedErrorFiles.empty())
  {
    return true;
  }

  // Rejections are recorded per instance first, so the batch-wide refusal below is only a
  // fallback.
  LogRejectedFiles(badFormatFiles,
                   "Dryx protocol - Bad file format for SOP Instance UID: ", "Bad file format");
  LogRejectedFiles(
      unexpectedErrorFiles,
      "Dryx protocol - Unexpected error in DICOM file with SOP Instance UID: ", "Unexpected error");
  LOG(ERROR) << "Some instances were not properly received by the remote Dryx server";

  // A report naming none of the files sent cannot be pinned on one instance
  if (GetReport().GetRefusedInstances().empty())
  {
    GetMutableReport().RefuseBatch("Some instances were not properly received by the remote Dryx server");
  }
  // Any rejection makes the batch fail, even when the portal received most of its instances.
  return false;
}

void DryxNativeClient::LogRejectedFiles(const Json::Value& files, const char* prefix, const char* reason)
{
  for (Json::Value::ArrayIndex i = 0; i < files.size(); i++)
  {
    // Elements that are not strings, or that name no part of this batch, are skipped.
    if (files[i].isString())
    {
      const auto found = fileNames_.find(files[i].asString());
      if (found != fileNames_.end())
      {
        LOG(WARNING) << prefix << found->second;
        GetMutableReport().RefuseInstance(found->second, reason);
      }
    }
  }
}
