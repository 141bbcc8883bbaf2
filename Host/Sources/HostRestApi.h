#pragma once

#include "Host/Sources/IPluginDirectory.h"
#include "Host/Sources/RestTypes.h"
#include "Host/Sources/ServerContext.h"

#include <json/value.h>

#include <chrono>
#include <string>
#include <vector>

namespace VelkarnHost
{
// The host's own REST routes: system, health, instances, metadata, changes, peers
// (header values masked over HTTP), global properties (read-only, for plug-ins'
// internal calls only), plug-ins and the web explorer. Thread-safe; handlers run
// concurrently.
class HostRestApi
{
public:
  // "dicomWebRoot" is empty when the DICOMweb module is off.
  HostRestApi(ServerContext& context, const IPluginDirectory& plugins, const std::string& name,
              const std::string& version, const std::string& dicomWebRoot);

  // False when no route of the host has this URI. Fills "answer" (a 405 for a
  // known URI with another method) or throws HostException: InexistentItem
  // for an unknown instance or peer, BadFileFormat or BadRequest for bad input.
  bool Handle(const RestRequest& request, RestAnswer& answer);

private:
  typedef std::vector<std::string> Path;  // the URI's segments

  // A route's handler, called for its method only; false when the resource
  // does not exist after all (an unknown file of the explorer).
  typedef bool (HostRestApi::*Handler)(const RestRequest& request, const Path& path, RestAnswer& answer);

  bool RedirectToExplorer(const RestRequest& request, const Path& path, RestAnswer& answer);
  bool GetSystem(const RestRequest& request, const Path& path, RestAnswer& answer);
  bool GetHealth(const RestRequest& request, const Path& path, RestAnswer& answer);
  bool ListInstances(const RestRequest& request, const Path& path, RestAnswer& answer);
  // GET /studies/<study ID>/instances: the descriptions of its instances.
  bool ListStudyInstances(const RestRequest& request, const Path& path, RestAnswer& answer);
  bool StoreInstance(const RestRequest& request, const Path& path, RestAnswer& answer);
  bool GetInstance(const RestRequest& request, const Path& path, RestAnswer& answer);
  bool DeleteInstance(const RestRequest& request, const Path& path, RestAnswer& answer);
  bool GetInstanceFile(const RestRequest& request, const Path& path, RestAnswer& answer);
  bool GetMetadata(const RestRequest& request, const Path& path, RestAnswer& answer);
  bool SetMetadata(const RestRequest& request, const Path& path, RestAnswer& answer);
  bool DeleteMetadata(const RestRequest& request, const Path& path, RestAnswer& answer);
  bool GetChanges(const RestRequest& request, const Path& path, RestAnswer& answer);
  bool ListPeers(const RestRequest& request, const Path& path, RestAnswer& answer);
  bool GetPeer(const RestRequest& request, const Path& path, RestAnswer& answer);
  bool SetPeer(const RestRequest& request, const Path& path, RestAnswer& answer);
  bool DeletePeer(const RestRequest& request, const Path& path, RestAnswer& answer);
  bool GetGlobalProperty(const RestRequest& request, const Path& path, RestAnswer& answer);
  bool ListPlugins(const RestRequest& request, const Path& path, RestAnswer& answer);
  bool DescribePlugin(const RestRequest& request, const Path& path, RestAnswer& answer);
  bool GetExplorerFile(const RestRequest& request, const Path& path, RestAnswer& answer);

  static Json::Value DescribeInstance(const InstanceRecord& instance);
  void AnswerInstance(const InstanceRecord& instance, RestAnswer& answer);

  ServerContext& context_;
  const IPluginDirectory& plugins_;
  std::string name_;
  std::string version_;
  std::string dicomWebRoot_;
  std::chrono::steady_clock::time_point started_;
};

// Answers 405 naming the allowed methods.
void RefuseMethod(RestAnswer& answer, const std::string& allowed);

// Parses a non-negative decimal number no larger than "maximum"; throws
// HostException(ParameterOutOfRange) naming "what" otherwise.
uint64_t ParseUnsigned(const std::string& text, uint64_t maximum, const std::string& what);
}  // namespace VelkarnHost
