#pragma once

#include "Plugin/MultipartBody.h"
#include "Plugin/TransferClientBase.h"

#include <json/value.h>

#include <map>
#include <string>

// Uploads a whole batch to the Dryx portal's own API as one multipart form
// ("<url>/api/v1/instances", every part in the form field "files", named
// dicom-0.dcm, dicom-1.dcm, ...), then reads the portal's report of the
// files it rejected.
class DryxNativeClient : public TransferClientBase
{
public:
  // "url" is the root of the portal's API (trailing slashes are dropped);
  // "headers" (among them the "Authorization" that carries the API key) are
  // merged into every request, after the protocol's own headers.
  DryxNativeClient(const std::string& url, const std::map<std::string, std::string>& headers);

  // GET "<url>/api/v1/me"; true if the answer is a JSON object with a member
  // "content".
  bool TestConnection() override;

  void AddDicom(const std::string& sopInstanceUid, const std::string& dicom) override;

  bool Execute() override;

  // One request carries the whole batch: nothing to continue.
  void SetContinueAfterRefusal(bool) override {}

private:
  // Logs "<prefix><SOP Instance UID>" as a warning for every element of
  // "files" that names a part of this batch, and records the instance as
  // refused with "reason"; other elements are skipped.
  void LogRejectedFiles(const Json::Value& files, const char* prefix, const char* reason);

  MultipartBody body_;
  std::map<std::string, std::string> fileNames_;  // file name of a part -> its SOP Instance UID
};
