#pragma once

#include "Plugin/DestinationsRegistry.h"
#include "Plugin/DicomWebConfigurator.h"
#include "Plugin/DryxConfigurator.h"
#include "Plugin/PluginConfiguration.h"
#include "Plugin/ServerConfiguration.h"
#include "Plugin/SynchronizationWorkers.h"
#include "Plugin/VelkarnCloudConfigurator.h"
#include "Plugin/WorkerControl.h"
#include "Tests/FakeHost/FakeHostInstall.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Helpers shared by the unit tests of the synchronisation engine, the
// configuration and the REST API.
namespace SynchronizationTesting
{
// Stops the workers (as the host's stop does).
inline void StopWorkers()
{
  boost::mutex::scoped_lock lock(threadsControlMutex_);
  StopWorker(verifyDeliveryContinue_, verifyDeliveryThread_);
  StopWorker(scanAllChangesContinue_, scanAllChangesThread_);
  StopWorker(watchInstancesContinue_, watchInstancesThread_);
}

// A fresh fake host and a plug-in in its start-up state: no worker, an empty
// pending queue, no recent failures, no delivery checkpoint, the default
// configuration, the three destination kinds.
inline FakeHost& SetUpPlugin()
{
  StopWorkers();
  FakeHost& host = InstallFakeHost();
  pendingInstances_.Clear();
  recentFailures_.Clear();
  deliveryCheckpoint_.Forget();

  {
    PluginConfiguration::Lock lock;
    lock.GetConfiguration().Reset();
  }

  {
    DestinationsRegistry::Lock lock;
    lock.GetRegistry().Clear();
    lock.GetRegistry().AddDestination(
        "dryx", std::unique_ptr<IDestinationConfigurator>(new DryxConfigurator(ProtocolType_DicomWeb)));
    lock.GetRegistry().AddDestination(
        "velkarn-cloud", std::unique_ptr<IDestinationConfigurator>(new VelkarnCloudConfigurator));
    lock.GetRegistry().AddDestination("dicomweb",
                                      std::unique_ptr<IDestinationConfigurator>(new DicomWebConfigurator));
  }

  return host;
}

// A record of any DICOMweb server, reached at "root" unchanged.
inline ServerConfiguration MakeGenericServer(const std::string& root)
{
  ServerConfiguration server;
  server.SetModalityName("pacs");
  server.SetUrl(root);
  server.SetServerType(ServerType_Generic);
  server.SetProtocolType(ProtocolType_DicomWeb);
  return server;
}

// A generic DICOMweb server: one STOW-RS request per batch, to
// "https://pacs.example/dicom-web/studies".
inline ServerConfiguration MakeDicomWebServer()
{
  ServerConfiguration server = MakeGenericServer("https://pacs.example/dicom-web");
  server.GetHttpHeaders()["Authorization"] = "Bearer secret";
  server.GetPublicParameters()["URL"] = "https://pacs.example/dicom-web/";
  return server;
}

inline void Connect(const ServerConfiguration& server)
{
  PluginConfiguration::Lock lock;
  lock.GetConfiguration().Connect(server);
}

inline std::string GetSynchronizationUuid()
{
  PluginConfiguration::Lock lock;
  return lock.GetConfiguration().GetSynchronizationUuid();
}

inline void SetAutomatedRouting(bool value)
{
  PluginConfiguration::Lock lock;
  lock.GetConfiguration().SetAutomatedRouting(value);
}

inline void SetAutomatedDeletion(bool value)
{
  PluginConfiguration::Lock lock;
  lock.GetConfiguration().SetAutomatedDeletion(value);
}

inline std::string MakeSopInstanceUid(size_t index)
{
  return "1.2.826.0.1." + std::to_string(index);
}

// Stores "count" instances "instance-<first>"... of "size" bytes each.
inline std::vector<std::string> AddInstances(FakeHost& host, size_t count, size_t size, size_t first = 0)
{
  std::vector<std::string> ids;
  for (size_t i = first; i < first + count; i++)
  {
    const std::string id = "instance-" + std::to_string(i);
    host.AddInstance(id, MakeSopInstanceUid(i), std::string(size, 'x'));
    ids.push_back(id);
  }
  return ids;
}

inline std::string GetTag(const FakeHost& host, const std::string& instanceId)
{
  std::string tag;
  return host.LookupInstanceMetadata(tag, instanceId, "4455") ? tag : "(none)";
}

inline Json::Value ParseJson(const std::string& text)
{
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream stream(text);
  EXPECT_TRUE(Json::parseFromStream(builder, stream, &value, &errors)) << text;
  return value;
}

inline std::string ToJson(const Json::Value& value)
{
  Json::StreamWriterBuilder builder;
  return Json::writeString(builder, value);
}

// Log lines of the fake host at that severity, in order.
inline std::vector<std::string> GetLogs(const FakeHost& host, VelkarnPluginLogSeverity severity)
{
  std::vector<std::string> lines;
  for (const FakeHost::LogLine& line : host.GetLogs())
  {
    if (line.severity == severity)
    {
      lines.push_back(line.message);
    }
  }
  return lines;
}

// A STOW-RS receiver behind the fake host's outgoing HTTP: it records how
// many instances each request carried and acknowledges every SOP Instance UID
// made by MakeSopInstanceUid(0...999), or fails every request. Thread-safe:
// the watch worker calls it on its own thread.
class StowServer
{
public:
  explicit StowServer(FakeHost& host) : state_(std::make_shared<State>())
  {
    std::shared_ptr<State> state = state_;
    host.SetRemoteHttpHandler(
        [state](const FakeHost::RemoteHttpRequest& request, const _VelkarnPluginCallRemoteHttp&)
        { return state->Answer(request); });
  }

  void SetFailing(bool failing)
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->failing = failing;
  }

  // Called as each request arrives, before it is answered, without the
  // server's lock, with the number of requests received before it.
  void SetOnRequest(std::function<void(size_t)> hook)
  {
    SetOnRequestWithBody(hook ? [hook](size_t before, const std::string&) { hook(before); }
                              : std::function<void(size_t, const std::string&)>());
  }

  // The same, also given the request's body (two requests may be in flight
  // at once, and arrive in either order).
  void SetOnRequestWithBody(std::function<void(size_t, const std::string&)> hook)
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->onRequest = std::move(hook);
  }

  // Number of instances of each request received, in order.
  std::vector<size_t> GetBatches() const
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->batches;
  }

  size_t CountInstances() const
  {
    size_t count = 0;
    for (size_t batch : GetBatches())
    {
      count += batch;
    }
    return count;
  }

private:
  struct State
  {
    std::mutex mutex;
    bool failing = false;
    std::vector<size_t> batches;
    std::function<void(size_t, const std::string&)> onRequest;
    size_t requests = 0;

    FakeHost::RemoteHttpAnswer Answer(const FakeHost::RemoteHttpRequest& request)
    {
      std::function<void(size_t, const std::string&)> hook;
      size_t before = 0;
      {
        std::lock_guard<std::mutex> lock(mutex);
        hook = onRequest;
        before = requests++;
      }
      if (hook)
      {
        hook(before, request.body);
      }

      std::lock_guard<std::mutex> lock(mutex);

      FakeHost::RemoteHttpAnswer answer;
      if (request.method != VelkarnPluginHttpMethod_Post ||
          request.url != "https://pacs.example/dicom-web/studies")
      {
        answer.code = VelkarnPluginErrorCode_UnknownResource;
        answer.status = 404;
        return answer;
      }

      // The test files are made of 'x' only, so the part header cannot occur
      // inside them.
      const std::string partHeader = "Content-Type: application/dicom\r\n\r\n";
      size_t parts = 0;
      for (size_t pos = request.body.find(partHeader); pos != std::string::npos;
           pos = request.body.find(partHeader, pos + 1))
      {
        parts++;
      }
      batches.push_back(parts);

      if (failing)
      {
        answer.code = VelkarnPluginErrorCode_NetworkProtocol;
        answer.status = 500;
        return answer;
      }

      Json::Value referenced(Json::arrayValue);
      for (size_t i = 0; i < 1000; i++)
      {
        Json::Value item;
        item["00081155"]["Value"].append(MakeSopInstanceUid(i));
        referenced.append(item);
      }

      Json::Value body;
      body["00081199"]["Value"] = referenced;
      answer.body = ToJson(body);
      return answer;
    }
  };

  std::shared_ptr<State> state_;
};
}  // namespace SynchronizationTesting
