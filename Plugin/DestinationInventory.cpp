/*
 * Lists, for one study, the SOP Instance UIDs a destination holds, so that the verification can
 * compare them with what was sent. ListStudy chooses QIDO-RS paging for DICOMweb or a single REST
 * listing for the native protocol; both go through Get, which adds the protocol and configured
 * headers, runs the request through the destination's authentication when one is set, and hands
 * the cancellation callback to the client. Answers are checked strictly: any unexpected shape
 * fails the whole listing with one sentence, while a 404 means the study holds nothing.
 */
#include "Plugin/DestinationInventory.h"

#include "HostAccess/HttpClient.h"
#include "HostAccess/JsonText.h"
#include "Plugin/DicomJson.h"
#include "Plugin/HttpHelpers.h"
#include "Plugin/TransferReport.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <cctype>
#include <cstdio>

namespace
{
const char* const SOP_INSTANCE_UID = "00080018";

// A path segment with every byte but the unreserved ones percent-encoded: the
// identifiers come from stored files.
std::string EncodeSegment(const std::string& text)
{
  std::string encoded;
  for (unsigned char c : text)
  {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '~')
    {
      encoded.push_back(static_cast<char>(c));
    }
    else
    {
      // Four bytes: the percent sign, two hex digits and the terminator.
      char escaped[4];
      std::snprintf(escaped, sizeof(escaped), "%%%02X", c);
      encoded += escaped;
    }
  }
  return encoded;
}

std::string DescribeRefusal(uint16_t status)
{
  return "The destination could not list the instances of a study (" +
         TransferReport::DescribeHttpFailure(status, VelkarnPluginHttpFailure_None) + ")";
}

const char* const UNREADABLE = "The destination's list of the instances of a study is not readable";
// The JSON array of a 200 answer; false with the sentence in "failure" for
// another status or a body that is not an array.
bool ReadJsonArray(Json::Value& target, std::string& failure, uint16_t status, const std::string& body)
{
  // Any status but 200 is refused here, other 2xx codes included; callers handle 204 and 404
  // before this.
  if (status != 200)
  {
    failure = DescribeRefusal(status);
    return false;
  }
  if (!VelkarnPlugins::JsonText::Parse(target, body.data(), body.size()) || !target.isArray())
  {
    failure = UNREADABLE;
    return false;
  }
  return true;
}
}  // namespace

bool DestinationInventory::IsSupported(const ServerConfiguration& server)
{
  return server.GetProtocolType() == ProtocolType_DicomWeb || server.GetServerType() == ServerType_Velkarn;
}

DestinationInventory::DestinationInventory(const ServerConfiguration& server,
                                           const std::function<bool()>& isCancelled, uint32_t pageSize)
    : dicomWeb_(server.GetProtocolType() == ProtocolType_DicomWeb),
      root_(RemoveTrailingSlashes(dicomWeb_ ? server.GetDicomWebRoot() : server.GetUrl())),
      headers_(server.GetHttpHeaders()),
      authentication_(server.GetAuthentication().empty()
                          ? nullptr
                          : std::make_unique<RequestAuthentication>(server.GetAuthentication())),
      isCancelled_(isCancelled),
      pageSize_(pageSize == 0 ? PAGE_SIZE : pageSize)
{
}

bool DestinationInventory::ListStudy(std::set<std::string>& held, std::string& failure,
                                     const std::string& studyInstanceUid, const std::string& studyId) const
{
  held.clear();
  // Only one identifier matters per protocol: the Study Instance UID for QIDO-RS, the host's study
  // identifier for the REST API.
  return dicomWeb_ ? ListWithQido(held, failure, studyInstanceUid) : ListWithRestApi(held, failure, studyId);
}

bool DestinationInventory::Get(uint16_t& status, std::string& body, std::string& failure,
                               const std::string& url,
                               const std::map<std::string, std::string>& protocolHeaders) const
{
  VelkarnPlugins::HttpClient client;
  client.SetUrl(url);
  client.SetCancellation(isCancelled_);
  AddHttpHeaders(client, protocolHeaders);
  AddHttpHeaders(client, headers_);

  VelkarnPlugins::HttpClient::HttpHeaders answerHeaders;
  // Reports success only for a 2xx status to the authentication; the status itself is read from
  // the client afterwards.
  const std::function<bool()> perform = [&]()
  {
    client.ExecuteAnyStatus(answerHeaders, body);
    return client.GetHttpStatus() >= 200 && client.GetHttpStatus() < 300;
  };
  try
  {
    // Execute may return false without a failure (a non-2xx answer); that case falls through so
    // that the status below is reported.
    if (authentication_ != nullptr && !authentication_->Execute(client, perform, isCancelled_) &&
        authentication_->GetFailure().IsFailure())
    {
      // Nothing was sent.
      failure = authentication_->GetFailure().reason.empty() ? "The verification was stopped"
                                                             : authentication_->GetFailure().reason;
      return false;
    }
    if (authentication_ == nullptr)
    {
      perform();
    }
  }
  catch (const Velkarn::VelkarnException&)
  {
    // A transport error has no HTTP status, hence 0 with the client's transport failure in the
    // sentence.
    failure = "The destination could not list the instances of a study (" +
              TransferReport::DescribeHttpFailure(0, client.GetTransportFailure()) + ")";
    return false;
  }
  status = client.GetHttpStatus();
  return true;
}

bool DestinationInventory::ListWithQido(std::set<std::string>& held, std::string& failure,
                                        const std::string& studyInstanceUid) const
{
  // With 500 per page the offsets run 0, 500, 1000 and so on until a page ends the walk.
  for (uint64_t offset = 0;; offset += pageSize_)
  {
    uint16_t status = 0;
    std::string body;
    if (!Get(status, body, failure,
             root_ + "/studies/" + EncodeSegment(studyInstanceUid) +
                 "/instances?includefield=" + SOP_INSTANCE_UID + "&limit=" + std::to_string(pageSize_) +
                 "&offset=" + std::to_string(offset),
             {{"Accept", "application/dicom+json"}}))
    {
      return false;
    }

    // On a later page these statuses end the listing with what earlier pages already added.
    if (status == 404 || status == 204 || (status == 200 && body.empty()))
    {
      return true;  // No (more) instances of that study
    }
    Json::Value parsed;
    if (!ReadJsonArray(parsed, failure, status, body))
    {
      return false;
    }
    const Json::Value& page = parsed;

    size_t added = 0;
    for (const Json::Value& item : page)
    {
      // Each item must carry exactly one string value for the SOP Instance UID, else the whole
      // listing fails.
      if (!item.isObject() || !item.isMember(SOP_INSTANCE_UID) || !item[SOP_INSTANCE_UID].isObject() ||
          !item[SOP_INSTANCE_UID]["Value"].isArray() || item[SOP_INSTANCE_UID]["Value"].size() != 1 ||
          !item[SOP_INSTANCE_UID]["Value"][0].isString())
      {
        failure = UNREADABLE;
        return false;
      }
      // Only UIDs not seen before count, which lets a repeated page end the loop.
      added += held.insert(item[SOP_INSTANCE_UID]["Value"][0].asString()).second ? 1 : 0;
    }

    // A short page is the last; so is a page with nothing new (a server that
    // ignores the offset would otherwise answer the same page forever).
    if (page.size() < pageSize_ || added == 0)
    {
      return true;
    }
  }
}

bool DestinationInventory::ListWithRestApi(std::set<std::string>& held, std::string& failure,
                                           const std::string& studyId) const
{
  uint16_t status = 0;
  std::string body;
  if (!Get(status, body, failure, root_ + "/studies/" + EncodeSegment(studyId) + "/instances", {}))
  {
    return false;
  }
  // The REST API answers 404 for a study it does not know, which holds nothing.
  if (status == 404)
  {
    return true;
  }
  Json::Value parsed;
  if (!ReadJsonArray(parsed, failure, status, body))
  {
    return false;
  }
  for (const Json::Value& instance : static_cast<const Json::Value&>(parsed))
  {
    std::string uid;
    // One instance without a readable SOP Instance UID fails the whole listing rather than being
    // skipped.
    if (!LookupSopInstanceUid(uid, instance))
    {
      failure = UNREADABLE;
      return false;
    }
    held.insert(uid);
  }
  return true;
}
