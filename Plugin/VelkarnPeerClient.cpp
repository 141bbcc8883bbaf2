#include "Plugin/VelkarnPeerClient.h"

#include "Plugin/HttpHelpers.h"
#include "VelkarnFramework/Sources/Compression/GzipCompressor.h"
#include "VelkarnFramework/Sources/Logging.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

namespace
{
const char* const BAD_ANSWER = "Bad format of the answer from the remote Velkarn peer";

// True when the remote identifier can be appended to a URL path as it is: one
// or more letters, digits, '-', '.' or '_', and not a dot segment ("." or
// "..", which the HTTP layer would resolve against the path). Anything else
// could change the path or add a query ("../x?y"), so it is refused like any
// other malformed answer rather than escaped: a Velkarn identifier never
// needs escaping.
bool IsSafeIdentifier(const std::string& id)
{
  if (id.empty() || id == "." || id == "..")
  {
    return false;
  }

  for (const char c : id)
  {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.' || c == '_'))
    {
      return false;
    }
  }

  return true;
}
}  // namespace

VelkarnPeerClient::VelkarnPeerClient(const std::string& url,
                                     const std::map<std::string, std::string>& headers, bool compress)
    : success_(true),
      executed_(false),
      compress_(compress),
      url_(RemoveTrailingSlashes(url)),
      headers_(headers)
{
}

bool VelkarnPeerClient::TestConnection()
{
  VelkarnPlugins::HttpClient client;
  client.SetUrl(url_ + "/system");
  AddHttpHeaders(client, headers_);

  Json::Value parsed;
  if (!ExecuteHttpClient(parsed, client))
  {
    return false;
  }

  const Json::Value& answer = parsed;
  return answer.isObject() && answer.isMember("Version");
}

void VelkarnPeerClient::AddDicom(const std::string& sopInstanceUid, const std::string& dicom)
{
  if (executed_)
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadSequenceOfCalls);
  }

  // An unreachable destination ends the batch whatever the setting: the
  // next instance would only wait for the same timeout.
  if (!success_ && (!continueAfterRefusal_ || report_.IsUnreachable()))
  {
    return;
  }

  if (!SendInstance(sopInstanceUid, dicom))
  {
    success_ = false;
  }
}

bool VelkarnPeerClient::Execute()
{
  if (executed_)
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadSequenceOfCalls);
  }
  executed_ = true;

  return success_;
}

void VelkarnPeerClient::ReportFailedRequest(const std::string& sopInstanceUid, uint16_t httpStatus)
{
  if (TransferReport::IsTransientHttpStatus(httpStatus))
  {
    report_.SetUnreachable(TransferReport::DescribeHttpFailure(httpStatus));
  }
  else
  {
    report_.RefuseInstance(sopInstanceUid, httpStatus >= 200 && httpStatus < 300
                                               ? BAD_ANSWER
                                               : TransferReport::DescribeHttpFailure(httpStatus));
  }
}

bool VelkarnPeerClient::SendInstance(const std::string& sopInstanceUid, const std::string& dicom)
{
  const std::string uploadUrl = url_ + "/instances";

  std::string id;

  {
    VelkarnPlugins::HttpClient upload;
    upload.SetMethod(VelkarnPluginHttpMethod_Post);
    upload.SetUrl(uploadUrl);
    upload.AddHeader("Expect", "");
    AddHttpHeaders(upload, headers_);

    if (compress_)
    {
      Velkarn::GzipCompressor compressor;
      compressor.SetCompressionLevel(6);

      std::string compressed;
      compressor.Compress(compressed, dicom.empty() ? nullptr : dicom.data(), dicom.size());
      upload.SwapBody(compressed);

      // After the configured headers: the body is gzip, whatever they say
      upload.AddHeader("Content-Encoding", "gzip");
    }
    else
    {
      upload.SetBody(dicom);
    }

    Json::Value parsed;
    if (!ExecuteHttpClient(parsed, upload))
    {
      if (compress_)
      {
        LOG(ERROR) << "Cannot send compressed DICOM: Make sure that remote Velkarn is >= 1.6.0";
      }
      ReportFailedRequest(sopInstanceUid, upload.GetHttpStatus());
      return false;
    }

    const Json::Value& answer = parsed;
    if (!answer.isObject() || !answer.isMember("ID") || !answer["ID"].isString() ||
        !IsSafeIdentifier(answer["ID"].asString()))
    {
      LOG(ERROR) << BAD_ANSWER;
      report_.RefuseInstance(sopInstanceUid, BAD_ANSWER);
      return false;
    }

    id = answer["ID"].asString();
  }

  VelkarnPlugins::HttpClient verification;
  verification.SetUrl(uploadUrl + "/" + id);
  AddHttpHeaders(verification, headers_);

  Json::Value stored;
  if (!ExecuteHttpClient(stored, verification))
  {
    ReportFailedRequest(sopInstanceUid, verification.GetHttpStatus());
    return false;
  }

  std::string storedUid;
  if (!LookupSopInstanceUid(storedUid, stored))
  {
    LOG(ERROR) << BAD_ANSWER;
    report_.RefuseInstance(sopInstanceUid, BAD_ANSWER);
    return false;
  }

  if (storedUid != sopInstanceUid)
  {
    LOG(ERROR) << "Velkarn protocol - DICOM file with SOP Instance UID was not properly received: "
               << sopInstanceUid;
    report_.RefuseInstance(sopInstanceUid, "The destination stored another SOP Instance UID: " + storedUid);
    return false;
  }

  return true;
}

bool VelkarnPeerClient::LookupSopInstanceUid(std::string& sopInstanceUid, const Json::Value& instance)
{
  if (!instance.isObject() || !instance.isMember("MainDicomTags"))
  {
    return false;
  }

  const Json::Value& tags = instance["MainDicomTags"];
  if (!tags.isObject() || !tags.isMember("SOPInstanceUID") || !tags["SOPInstanceUID"].isString())
  {
    return false;
  }

  sopInstanceUid = tags["SOPInstanceUID"].asString();
  return true;
}
