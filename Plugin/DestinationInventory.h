#pragma once

#include "Plugin/RequestAuthentication.h"

#include "Plugin/ServerConfiguration.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

// Asks a destination which instances of one study it holds, for the
// verification of what was delivered: any DICOMweb destination through
// QIDO-RS ("<root>/studies/<uid>/instances?includefield=00080018", paged with
// limit and offset), a server of Velkarn's family through its REST API
// ("<url>/studies/<study ID>/instances"). Used by one thread; every request
// is cancellable.
class DestinationInventory
{
public:
  // Instances asked for per QIDO-RS page.
  static const uint32_t PAGE_SIZE = 500;

  // Whether the destination of "server" can be asked: DICOMweb, or the
  // native protocol of Velkarn's family.
  static bool IsSupported(const ServerConfiguration& server);

  // "isCancelled" is handed to every request (HttpClient::SetCancellation);
  // "pageSize": instances asked for per QIDO-RS page.
  DestinationInventory(const ServerConfiguration& server, const std::function<bool()>& isCancelled,
                       uint32_t pageSize = PAGE_SIZE);

  // The SOP Instance UIDs that the destination holds in the study, by its
  // Study Instance UID (DICOMweb) or by the host's study identifier (the
  // family's REST API, where the same study gets the same identifier). A
  // study that the destination does not know holds nothing. False when the
  // destination gave no usable answer, "failure" then saying why in one
  // sentence (never a credential nor the URL).
  bool ListStudy(std::set<std::string>& held, std::string& failure, const std::string& studyInstanceUid,
                 const std::string& studyId) const;

private:
  bool ListWithQido(std::set<std::string>& held, std::string& failure,
                    const std::string& studyInstanceUid) const;
  bool ListWithRestApi(std::set<std::string>& held, std::string& failure, const std::string& studyId) const;

  // One GET: "status" and "body" of any answer; false (with "failure") when
  // nothing answered.
  bool Get(uint16_t& status, std::string& body, std::string& failure, const std::string& url,
           const std::map<std::string, std::string>& protocolHeaders) const;

  const bool dicomWeb_;
  const std::string root_;  // the DICOMweb root, or the URL of the peer
  const std::map<std::string, std::string> headers_;
  // The token or client certificate of the destination (null: none); used
  // by the one thread that runs the inventory.
  const std::unique_ptr<RequestAuthentication> authentication_;
  const std::function<bool()> isCancelled_;
  const uint32_t pageSize_;
};
