#include "Plugin/Plugin.h"

#include "HostAccess/ExceptionGuard.h"
#include "HostAccess/HostServices.h"
#include "HostAccess/PluginContext.h"
#include "HostAccess/RestCallbacks.h"
#include "HostAccess/VelkarnConfiguration.h"
#include "Plugin/ConfigurationRestApi.h"
#include "Plugin/DeidentificationPreviewRestApi.h"
#include "Plugin/DeidentificationRestApi.h"
#include "Plugin/DestinationsRegistry.h"
#include "Plugin/DicomWebConfigurator.h"
#include "Plugin/DryxConfigurator.h"
#include "Plugin/FailuresRestApi.h"
#include "Plugin/HistoryRestApi.h"
#include "Plugin/HostVersion.h"
#include "Plugin/MetricsRestApi.h"
#include "Plugin/PendingInstance.h"
#include "Plugin/PluginConfiguration.h"
#include "Plugin/ProvisionedConfiguration.h"
#include "Plugin/ReidentificationRestApi.h"
#include "Plugin/ServeEmbeddedFolder.h"
#include "Plugin/SynchronizationWorkers.h"
#include "Plugin/VelkarnCloudConfigurator.h"
#include "Plugin/WorkerControl.h"
#include "VelkarnFramework/Sources/Logging.h"
#include "VelkarnFramework/Sources/VelkarnException.h"
#include "WebApplication/EmbeddedResources.h"

#include <memory>
#include <string>

namespace
{
const char* const DESCRIPTION = "Synchronization of Velkarn with cloud solutions provided by Zenbar.";

// What the server's configuration file imposes, read at initialisation and
// applied once the host has started (null: the administrator decides).
std::unique_ptr<ProvisionedConfiguration> provisioned_;

// A section that cannot be used stops the plug-in at initialisation, with
// its reason: better than sending to a destination the file did not name.
void ReadProvisioning()
{
  provisioned_.reset();
  VelkarnPlugins::VelkarnConfiguration configuration;
  std::unique_ptr<ProvisionedConfiguration> provisioned(new ProvisionedConfiguration);
  DestinationsRegistry::Lock lock;
  if (ReadProvisionedConfiguration(*provisioned, configuration.GetJson()[PROVISIONING_SECTION],
                                   lock.GetRegistry()))
  {
    provisioned_ = std::move(provisioned);
  }
}

// Requires the configuration lock.
void ApplyProvisioning(PluginConfiguration& configuration)
{
  if (configuration.ApplyProvisioned(provisioned_->server, provisioned_->automatedRouting,
                                     provisioned_->automatedDeletion, provisioned_->automatedRecovery))
  {
    configuration.SaveToGlobalProperty();
  }
  LOG(NOTICE) << "Zenbar Cloud plugin: The destination and the options are set by the section \""
              << PROVISIONING_SECTION << "\" of the configuration file";
  // The file cannot say it knows: the de-identification is the REST API's.
  if (configuration.IsAutomatedDeletion() && configuration.GetDeidentification().enabled)
  {
    LOG(WARNING) << "Zenbar Cloud plugin: The configuration file turns the automatic removal on while "
                    "de-identification is on: once the de-identified copy of an instance is sent, its "
                    "original is removed, and no identifiable copy is left anywhere";
  }
}

void QueueNewInstance(const char* resourceId)
{
  // The host's text is valid only during the call: the element keeps a copy.
  if (resourceId != nullptr)
  {
    pendingInstances_.Enqueue(new PendingInstance(resourceId, false));
    countReceived_.fetch_add(1, std::memory_order_relaxed);
  }
}

void OnHostStarted()
{
  // A configuration that cannot be loaded must not leave the queue without a
  // worker (it would grow without bound): the worker starts all the same,
  // with whatever the failed load left (at worst no destination, as when
  // disconnected).
  bool loaded = false;
  (void)VelkarnPlugins::RunGuarded(LoadFailures,
                                   {"Zenbar Cloud plugin: Cannot read the list of failed instances: ",
                                    "Zenbar Cloud plugin: Cannot read the list of failed instances"});
  try
  {
    PluginConfiguration::Lock lock;
    lock.GetConfiguration().LoadFromGlobalProperty();
    loaded = true;
  }
  catch (const Velkarn::VelkarnException& e)
  {
    LOG(ERROR) << "Zenbar Cloud plugin: Cannot load the stored configuration, starting without it: "
               << e.What();
  }

  if (provisioned_ != nullptr)
  {
    // The stored state only gives the synchronization UUID and the
    // checkpoint's meaning; the file decides the rest.
    try
    {
      PluginConfiguration::Lock lock;
      ApplyProvisioning(lock.GetConfiguration());
      loaded = true;
    }
    catch (const Velkarn::VelkarnException& e)
    {
      LOG(ERROR) << "Zenbar Cloud plugin: Cannot apply the section \"" << PROVISIONING_SECTION
                 << "\" of the configuration file: " << e.What();
    }
  }

  // One reading for both decisions, published when the lock above was released.
  const std::shared_ptr<const SynchronizationSettings> settings = PluginConfiguration::GetSettings();

  if (loaded && settings->automatedRecovery && settings->HasActiveServer() && settings->automatedRouting)
  {
    resumeAtStart_ = true;  // The worker queues what the log holds after its checkpoint
  }
  else if (settings->automatedRecovery)
  {
    // Without a destination or routing, what was received meanwhile is not
    // to be sent: follow the log from its end.
    deliveryCheckpoint_.MoveToEnd();
  }

  // The configuration lock is released first: the lock order puts
  // threadsControlMutex_ outside it.
  boost::mutex::scoped_lock threadsLock(threadsControlMutex_);
  LOG(NOTICE) << "Zenbar cloud: Starting the synchronization thread";
  StartWorker(watchInstancesContinue_, watchInstancesThread_, WatchInstancesWorker);
}

void OnHostStopped()
{
  {
    boost::mutex::scoped_lock threadsLock(threadsControlMutex_);
    LOG(NOTICE) << "Zenbar cloud: Stopping the synchronization threads";
    StopWorker(verifyDeliveryContinue_, verifyDeliveryThread_);
    StopWorker(scanAllChangesContinue_, scanAllChangesThread_);
    StopWorker(watchInstancesContinue_, watchInstancesThread_);
  }

  LOG(NOTICE) << "Zenbar cloud: The synchronization threads have stopped";
}

// A host service that refuses is a failure of the start-up.
void CheckHostCode(Velkarn::ErrorCode code)
{
  if (code != Velkarn::ErrorCode_Success)
  {
    throw Velkarn::VelkarnException(code);
  }
}

// The description, home page and explorer script only decorate the host's
// pages: a refusal is logged and the plug-in works without them.
void SetOptionalPluginInfo(VelkarnPlugins::PluginInfo kind, const std::string& value, const char* what)
{
  const Velkarn::ErrorCode code = VelkarnPlugins::SetPluginInfo(ZENBAR_CLOUD_PLUGIN_NAME, kind, value);
  if (code != Velkarn::ErrorCode_Success)
  {
    LOG(WARNING) << "Zenbar Cloud plugin: The host refused the " << what
                 << " of the plugin: " << Velkarn::EnumerationToString(code);
  }
}

template <VelkarnPlugins::RestCallback Callback>
void RegisterRoute(const std::string& pattern)
{
  VelkarnPlugins::RegisterRestCallback<Callback>(std::string(ZENBAR_CLOUD_ROOT_URI) + pattern);
}

// Steps of the start-up that follow the version check; raise on failure.
void RegisterPlugin()
{
  using namespace Velkarn::EmbeddedResources;

  SetOptionalPluginInfo(VelkarnPlugins::PluginInfo_Description, DESCRIPTION, "description");
  SetOptionalPluginInfo(VelkarnPlugins::PluginInfo_RootUri,
                        std::string(ZENBAR_CLOUD_ROOT_URI) + "/app/index.html", "root URI");

  // The three library folders are registered before "/app/(.*)", which would
  // otherwise take their URIs: the host gives a URI to the first route that
  // matches.
  RegisterRoute<ServeEmbeddedFolder<DirectoryResourceId_WebLibrary>>("/app/(js/.*)");
  RegisterRoute<ServeEmbeddedFolder<DirectoryResourceId_WebLibrary>>("/app/(css/.*)");
  RegisterRoute<ServeEmbeddedFolder<DirectoryResourceId_WebLibrary>>("/app/(fonts/.*)");
  RegisterRoute<ServeEmbeddedFolder<DirectoryResourceId_Application>>("/app/(.*)");
  RegisterRoute<ServeClearPending>("/api/clear-pending");
  RegisterRoute<ServeConnect>("/api/connect");
  RegisterRoute<ServeDeidentification>("/api/deidentification");
  RegisterRoute<ServeDeidentificationKey>("/api/deidentification/key");
  RegisterRoute<ServeDeidentificationPreview>("/api/deidentification/preview/([^/]+)");
  RegisterRoute<ServeReidentification>("/api/deidentification/reidentify");
  RegisterRoute<ServeDestinations>("/api/destinations");
  RegisterRoute<ServeDisconnect>("/api/disconnect");
  RegisterRoute<ServeReplay<false>>("/api/replay");
  RegisterRoute<ServeReplay<true>>("/api/force-replay");
  RegisterRoute<ServeSaveOptions>("/api/options");
  RegisterRoute<ServeStatus>("/api/status");
  RegisterRoute<ServeTestConnection>("/api/test-connection");
  RegisterRoute<ServeFailures>("/api/failures");
  RegisterRoute<ServeRetryFailures>("/api/failures/retry");
  RegisterRoute<ServeMetrics>("/metrics");
  RegisterRoute<ServeVerify>("/api/verify");

  CheckHostCode(VelkarnPlugins::RegisterChangeListener(OnChangeCallback));

  std::string explorerScript;
  GetFileResource(explorerScript, FileResourceId_ExplorerScript);
  SetOptionalPluginInfo(VelkarnPlugins::PluginInfo_ExplorerScript, explorerScript, "explorer script");

  {
    DestinationsRegistry::Lock lock;
    lock.GetRegistry().AddDestination(
        "dryx", std::unique_ptr<IDestinationConfigurator>(new DryxConfigurator(ProtocolType_DicomWeb)));
    lock.GetRegistry().AddDestination(
        "velkarn-cloud", std::unique_ptr<IDestinationConfigurator>(new VelkarnCloudConfigurator));
    lock.GetRegistry().AddDestination("dicomweb",
                                      std::unique_ptr<IDestinationConfigurator>(new DicomWebConfigurator));
  }

  ReadProvisioning();
}
}  // namespace

VelkarnPluginErrorCode OnChangeCallback(VelkarnPluginChangeType changeType,
                                        VelkarnPluginResourceType resourceType, const char* resourceId)
{
  // The host goes on whatever happens here: a failure is logged, never
  // returned.
  (void)VelkarnPlugins::RunGuarded(
      [&]
      {
        switch (changeType)
        {
          case VelkarnPluginChangeType_NewInstance:
            if (resourceType == VelkarnPluginResourceType_Instance)
            {
              QueueNewInstance(resourceId);
            }
            break;

          case VelkarnPluginChangeType_Deleted:
            // A deleted instance is failed no more.
            if (resourceType == VelkarnPluginResourceType_Instance && resourceId != nullptr &&
                recentFailures_.Remove(resourceId))
            {
              SaveFailures();
            }
            break;

          case VelkarnPluginChangeType_VelkarnStarted:
            OnHostStarted();
            break;

          case VelkarnPluginChangeType_VelkarnStopped:
            OnHostStopped();
            break;

          default:
            break;
        }
      },
      {"Exception: ", "Uncatched native exception"});

  return VelkarnPluginErrorCode_Success;
}

int32_t InitializePlugin(VelkarnPluginContext* context)
{
  if (!IsHostVersionSupported(context->velkarnVersion))
  {
    VelkarnPlugins::LogError(FormatUnsupportedHostVersion(context->velkarnVersion));
    return -1;
  }

  const VelkarnPluginErrorCode code = VelkarnPlugins::RunGuarded(
      RegisterPlugin, {"", "Native exception while initializing the Zenbar Cloud plugin"});
  return code == VelkarnPluginErrorCode_Success ? 0 : -1;
}

extern "C"
{
  VELKARN_PLUGIN_API int32_t VelkarnPluginInitialize(VelkarnPluginContext* context)
  {
    try
    {
      VelkarnPlugins::SetGlobalContext(context);
      Velkarn::Logging::InitializePluginContext(context);
    }
    catch (...)
    {
      return -1;  // No usable context: nothing can even be logged
    }

    return InitializePlugin(context);
  }

  VELKARN_PLUGIN_API void VelkarnPluginFinalize()
  {
    // No exception may reach the host, which is unloading the library.
    try
    {
      boost::mutex::scoped_lock threadsLock(threadsControlMutex_);
      StopWorker(verifyDeliveryContinue_, verifyDeliveryThread_);
      StopWorker(scanAllChangesContinue_, scanAllChangesThread_);
      StopWorker(watchInstancesContinue_, watchInstancesThread_);
    }
    catch (...)
    {
      VelkarnPlugins::LogError("Native exception while stopping the Zenbar Cloud plugin");
    }
  }

  VELKARN_PLUGIN_API const char* VelkarnPluginGetName()
  {
    return ZENBAR_CLOUD_PLUGIN_NAME;
  }

  VELKARN_PLUGIN_API const char* VelkarnPluginGetVersion()
  {
    return ZENBAR_CLOUD_PLUGIN_VERSION;
  }
}
