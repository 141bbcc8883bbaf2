#pragma once

#include "Plugin/ITransferClient.h"

#include <json/value.h>

#include <map>
#include <string>

// Sends every instance at once to a remote Velkarn server through its REST
// API (POST "<url>/instances", gzip-compressed if asked), then reads the
// stored instance back (GET "<url>/instances/<ID>") to check its SOP Instance
// UID. The first failed instance fails the batch, and nothing more is sent,
// unless SetContinueAfterRefusal(true): then only an unreachable destination
// stops the batch, and each refused instance is reported on its own.
class VelkarnPeerClient : public ITransferClient
{
public:
  // "url" is the root of the remote REST API (trailing slashes are dropped);
  // "headers" are merged into every request, after the protocol's own
  // headers; "compress" gzips every upload (level 6) and then overrides any
  // configured "Content-Encoding" with "gzip".
  VelkarnPeerClient(const std::string& url, const std::map<std::string, std::string>& headers, bool compress);

  // GET "<url>/system"; true if the answer is a JSON object with a member
  // "Version".
  bool TestConnection() override;

  // Uploads and verifies the instance right away, unless an earlier instance
  // of the batch has failed. An upload answer whose "ID" is not made only of
  // letters, digits, '-', '.' and '_' (or is empty, "." or "..") is a bad
  // answer: it never goes into the verification URL. A compression failure raises the compressor's
  // VelkarnException.
  void AddDicom(const std::string& sopInstanceUid, const std::string& dicom) override;

  // No request: true if every instance was sent and verified.
  bool Execute() override;

  const TransferReport& GetReport() const override { return report_; }

  void SetContinueAfterRefusal(bool value) override { continueAfterRefusal_ = value; }

  // The "MainDicomTags"/"SOPInstanceUID" string of an instance description.
  // Returns false, "sopInstanceUid" untouched, for any other shape. Stateless:
  // safe from any thread.
  static bool LookupSopInstanceUid(std::string& sopInstanceUid, const Json::Value& instance);

private:
  // Sends one instance and checks what the remote server stored; false on
  // any failure, the reason logged when the remote side misbehaved and
  // recorded in the report.
  bool SendInstance(const std::string& sopInstanceUid, const std::string& dicom);

  // A request about "sopInstanceUid" failed with "httpStatus": transient
  // statuses make the destination unreachable, others refuse the instance.
  void ReportFailedRequest(const std::string& sopInstanceUid, uint16_t httpStatus);

  TransferReport report_;
  bool continueAfterRefusal_ = false;
  bool success_;
  bool executed_;
  bool compress_;
  std::string url_;
  std::map<std::string, std::string> headers_;
};
