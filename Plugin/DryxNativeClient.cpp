#include "Plugin/DryxNativeClient.h"

#include "Plugin/ConnectionCheck.h"
#include "Plugin/HttpHelpers.h"
#include "VelkarnFramework/Sources/Logging.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

namespace
{
bool IsArrayMember(const Json::Value& object, const char* name)
{
  return object.isMember(name) && object[name].isArray();
}
}  // namespace

DryxNativeClient::DryxNativeClient(const std::string& url, const std::map<std::string, std::string>& headers)
    : executed_(false), url_(RemoveTrailingSlashes(url)), headers_(headers)
{
}

bool DryxNativeClient::TestConnection()
{
  VelkarnPlugins::HttpClient client;
  client.SetUrl(url_ + "/api/v1/me");
  AddHttpHeaders(client, headers_);

  return ExecuteConnectionTest(
      client, [](const Json::Value& answer) { return answer.isObject() && answer.isMember("content"); },
      testFailure_);
}

void DryxNativeClient::AddDicom(const std::string& sopInstanceUid, const std::string& dicom)
{
  if (executed_)
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadSequenceOfCalls);
  }

  // The portal names the files it rejects by these names
  const std::string fileName = "dicom-" + std::to_string(fileNames_.size()) + ".dcm";
  fileNames_[fileName] = sopInstanceUid;

  body_.AddDicomPart("Content-Disposition: form-data; name=\"files\"; filename=\"" + fileName + "\"\r\n",
                     dicom);
}

bool DryxNativeClient::Execute()
{
  if (executed_)
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadSequenceOfCalls);
  }
  executed_ = true;

  Json::Value parsed;
  uint16_t httpStatus = 0;
  VelkarnPluginHttpFailure transportFailure = VelkarnPluginHttpFailure_None;
  if (!body_.Post(parsed, httpStatus, transportFailure, url_ + "/api/v1/instances", "multipart/form-data", {},
                  headers_))
  {
    report_.ReportHttpFailure(httpStatus, transportFailure);
    return false;
  }

  // Read through a constant reference: a missing member must never be created
  const Json::Value& answer = parsed;
  if (!answer.isObject() || !answer.isMember("content") || !answer["content"].isObject() ||
      !IsArrayMember(answer["content"], "studies") || !IsArrayMember(answer["content"], "badFormatFiles") ||
      !IsArrayMember(answer["content"], "unexpectedErrorFiles"))
  {
    LOG(ERROR) << "Bad format of the Dryx answer";
    report_.RefuseBatch("Bad format of the Dryx answer");
    return false;
  }

  const Json::Value& badFormatFiles = answer["content"]["badFormatFiles"];
  const Json::Value& unexpectedErrorFiles = answer["content"]["unexpectedErrorFiles"];
  if (badFormatFiles.empty() && unexpectedErrorFiles.empty())
  {
    return true;
  }

  LogRejectedFiles(badFormatFiles,
                   "Dryx protocol - Bad file format for SOP Instance UID: ", "Bad file format");
  LogRejectedFiles(
      unexpectedErrorFiles,
      "Dryx protocol - Unexpected error in DICOM file with SOP Instance UID: ", "Unexpected error");
  LOG(ERROR) << "Some instances were not properly received by the remote Dryx server";

  // A report naming none of the files sent cannot be pinned on one instance
  if (report_.GetRefusedInstances().empty())
  {
    report_.RefuseBatch("Some instances were not properly received by the remote Dryx server");
  }
  return false;
}

void DryxNativeClient::LogRejectedFiles(const Json::Value& files, const char* prefix, const char* reason)
{
  for (Json::Value::ArrayIndex i = 0; i < files.size(); i++)
  {
    if (files[i].isString())
    {
      const auto found = fileNames_.find(files[i].asString());
      if (found != fileNames_.end())
      {
        LOG(WARNING) << prefix << found->second;
        report_.RefuseInstance(found->second, reason);
      }
    }
  }
}
