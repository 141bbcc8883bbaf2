#include "Plugin/VelkarnPeerClient.h"

#include "HostAccess/JsonText.h"
#include "Plugin/DicomJson.h"
#include "Plugin/HttpHelpers.h"
#include "VelkarnFramework/Sources/Compression/GzipCompressor.h"
#include "VelkarnFramework/Sources/Logging.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

namespace
{
const char* const BAD_ANSWER = "Bad format of the answer from the remote Velkarn peer";

// The line that HttpClient writes when it cannot read an answer as JSON
const char* const UNREADABLE_ANSWER = "Cannot convert HTTP answer body to JSON";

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
    : TransferClientBase(url, headers), compress_(compress), success_(true)
{
}

bool VelkarnPeerClient::TestConnection()
{
  return TestConnectionAt("/system", {},
                          [](const Json::Value& answer)
                          { return answer.isObject() && answer.isMember("Version"); });
}

void VelkarnPeerClient::AddDicom(const std::string& sopInstanceUid, const std::string& dicom)
{
  AddStoredDicom(sopInstanceUid, dicom, "");
}

void VelkarnPeerClient::AddStoredDicom(const std::string& sopInstanceUid, const std::string& dicom,
                                       const std::string& instanceId)
{
  CheckNotExecuted();

  RaisePendingException();

  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!IsGoingOn())
    {
      return;
    }
  }

  if (!uploads_)
  {
    uploads_.reset(new BoundedTaskRunner(CONCURRENT_INSTANCES, threadPool_));
    uploads_->AllowSmallTasks(MOST_CONCURRENT_INSTANCES, SMALL_INSTANCES_BYTES);
    if (compress_)
    {
      compressions_.reset(new BoundedTaskRunner(COMPRESSING_INSTANCES, threadPool_));
    }
  }

  Instance instance;
  instance.index = added_++;
  instance.sopInstanceUid = sopInstanceUid;
  instance.localId = instanceId;
  instance.compressed = compress_ && dicom.size() >= SMALLEST_COMPRESSED_INSTANCE;

  // The instance is checked again once it has a slot: the slot may come from
  // an instance that has just stopped the batch.
  if (instance.compressed)
  {
    compressions_->Run([this, instance = std::move(instance), copy = dicom]() mutable
                       { Compress(instance, copy); });
  }
  else
  {
    uploads_->Run([this, instance = std::move(instance), body = dicom]() mutable
                  { Transfer(instance, body); },
                  dicom.size());
  }
}

bool VelkarnPeerClient::Execute()
{
  StartExecution();

  // The compressions first: they hand their bodies to the uploads.
  if (compressions_)
  {
    compressions_->WaitAll();
  }
  if (uploads_)
  {
    uploads_->WaitAll();
  }

  WriteFailureLines();
  RaisePendingException();

  std::lock_guard<std::mutex> lock(mutex_);
  return success_;
}

bool VelkarnPeerClient::IsGoingOn() const
{
  // An unreachable destination ends the batch whatever the setting: the
  // next instance would only wait for the same timeout.
  return !pendingException_ && (success_ || (continueAfterRefusal_ && !GetReport().IsUnreachable()));
}

void VelkarnPeerClient::WriteFailureLines() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& failure : failures_)
  {
    for (const std::string& line : failure.second.logs)
    {
      LOG(ERROR) << line;
    }

    // What stops the batch in IsGoingOn(), one failure after the other
    if (!continueAfterRefusal_ || failure.second.unreachable)
    {
      break;
    }
  }
}

void VelkarnPeerClient::RaisePendingException()
{
  std::exception_ptr pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending = pendingException_;
  }
  if (pending)
  {
    std::rethrow_exception(pending);
  }
}

void VelkarnPeerClient::KeepPendingException()
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pendingException_)
  {
    pendingException_ = std::current_exception();
  }
}

void VelkarnPeerClient::Compress(Instance& instance, std::string& dicom)
{
  try
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!IsGoingOn())
      {
        return;
      }
    }

    Velkarn::GzipCompressor compressor;
    compressor.SetCompressionLevel(6);

    std::string compressed;
    compressor.Compress(compressed, dicom.empty() ? nullptr : dicom.data(), dicom.size());
    std::string().swap(dicom);  // Not held while the body waits for an upload slot

    const uint64_t bytes = compressed.size();
    uploads_->Run([this, instance = std::move(instance), body = std::move(compressed)]() mutable
                  { Transfer(instance, body); },
                  bytes);
  }
  catch (...)
  {
    // A compression failure (or memory exhaustion) belongs to the caller.
    KeepPendingException();
  }
}

void VelkarnPeerClient::Transfer(const Instance& instance, std::string& body)
{
  try
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!IsGoingOn())
      {
        return;
      }
    }

    InstanceResult result = SendInstance(instance, body);
    if (result.success)
    {
      return;
    }

    std::lock_guard<std::mutex> lock(mutex_);

    if (result.cancelled)
    {
      GetMutableReport().SetCancelled();
    }
    if (result.unreachable)
    {
      GetMutableReport().SetUnreachable(result.reason);
    }
    else
    {
      GetMutableReport().RefuseInstance(instance.sopInstanceUid, result.reason);
    }
    success_ = false;

    // Its lines wait for Execute, which knows the batch order of the failures
    failures_.emplace(instance.index, std::move(result));
  }
  catch (...)
  {
    // Memory exhaustion belongs to the caller.
    KeepPendingException();
  }
}

void VelkarnPeerClient::DescribeFailedRequest(InstanceResult& result,
                                              const VelkarnPlugins::HttpClient& request)
{
  const uint16_t httpStatus = request.GetHttpStatus();
  const std::string reason = TransferReport::DescribeHttpFailure(httpStatus, request.GetTransportFailure());

  result.success = false;
  result.cancelled = request.GetTransportFailure() == VelkarnPluginHttpFailure_Cancelled;
  if (TransferReport::IsTransientHttpStatus(httpStatus))
  {
    result.unreachable = true;
    result.reason = reason;
  }
  else
  {
    result.reason = httpStatus >= 200 && httpStatus < 300 ? BAD_ANSWER : reason;
  }
}

bool VelkarnPeerClient::ExecuteRequest(Json::Value& answer, VelkarnPlugins::HttpClient& request,
                                       InstanceResult& result)
{
  std::string body;
  try
  {
    VelkarnPlugins::HttpClient::HttpHeaders answerHeaders;
    request.Execute(answerHeaders, body);
  }
  catch (const Velkarn::VelkarnException&)
  {
    return false;  // No answer, or an error status
  }

  if (!VelkarnPlugins::JsonText::Parse(answer, body.data(), body.size()))
  {
    result.logs.push_back(UNREADABLE_ANSWER);
    return false;
  }
  return true;
}

VelkarnPeerClient::InstanceResult VelkarnPeerClient::SendInstance(const Instance& instance,
                                                                  std::string& body) const
{
  const std::string& sopInstanceUid = instance.sopInstanceUid;
  InstanceResult result;
  const std::string uploadUrl = GetUrl() + "/instances";

  std::string id;

  {
    VelkarnPlugins::HttpClient upload;
    upload.SetMethod(VelkarnPluginHttpMethod_Post);
    upload.SetCancellation(GetCancellation());
    upload.SetUrl(uploadUrl);
    upload.AddHeader("Expect", "");
    AddHttpHeaders(upload, GetHeaders());

    upload.SwapBody(body);
    if (instance.compressed)
    {
      // After the configured headers: the body is gzip, whatever they say
      upload.AddHeader("Content-Encoding", "gzip");
    }

    Json::Value parsed;
    if (!ExecuteRequest(parsed, upload, result))
    {
      DescribeFailedRequest(result, upload);
      if (instance.compressed)
      {
        // Only an answer that says the compressed body was not understood
        // points at a remote version too old for it; a timeout, a refused
        // connection or a 413 has a reason of its own.
        const uint16_t httpStatus = upload.GetHttpStatus();
        result.logs.push_back(httpStatus == 415 || httpStatus == 400
                                  ? "Cannot send compressed DICOM: Make sure that remote Velkarn is >= 1.6.0"
                                  : "Cannot send compressed DICOM: " + result.reason);
      }
      return result;
    }

    const Json::Value& answer = parsed;
    if (!answer.isObject() || !answer.isMember("ID") || !answer["ID"].isString() ||
        !IsSafeIdentifier(answer["ID"].asString()))
    {
      result.success = false;
      result.reason = BAD_ANSWER;
      result.logs.push_back(BAD_ANSWER);
      return result;
    }

    id = answer["ID"].asString();
  }

  if (!instance.localId.empty() && id == instance.localId)
  {
    // Stored under the identifier that its UIDs give here: the remote server
    // read the same SOP Instance UID, which reading it back would only repeat.
    return result;
  }

  VelkarnPlugins::HttpClient verification;
  verification.SetUrl(uploadUrl + "/" + id);
  verification.SetCancellation(GetCancellation());
  AddHttpHeaders(verification, GetHeaders());

  Json::Value stored;
  if (!ExecuteRequest(stored, verification, result))
  {
    DescribeFailedRequest(result, verification);
    return result;
  }

  std::string storedUid;
  if (!LookupSopInstanceUid(storedUid, stored))
  {
    result.success = false;
    result.reason = BAD_ANSWER;
    result.logs.push_back(BAD_ANSWER);
    return result;
  }

  if (storedUid != sopInstanceUid)
  {
    result.success = false;
    result.reason = "The destination stored another SOP Instance UID: " + storedUid;
    result.logs.push_back("Velkarn protocol - DICOM file with SOP Instance UID was not properly received: " +
                          sopInstanceUid);
  }

  return result;
}
