/*
 * Tests the plugin's entry points as the host drives them: its identity, its initialization and
 * the change callback. Initialization registers routes, plugin infos, the change listener and
 * destinations, and the tests check what is left registered when one step fails. The change
 * callback queues new instances and starts or stops the background workers. SetUp gives each test
 * a fresh fake host and an empty destinations registry, and TearDown calls StopWorkers so no
 * worker thread outlives its test. Workers are observed through the global flags and threads they
 * run under, the pending queue, host logs, REST calls, global properties and a fake STOW server.
 */
#include "Plugin/Plugin.h"

#include "Plugin/PendingInstance.h"
#include "Tests/Plugin/SynchronizationTesting.h"
#include "WebApplication/EmbeddedResources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace SynchronizationTesting;

namespace
{
// Notice texts from the worker control, compared exactly, so they must follow any change of
// wording.
const char* const STARTING = "Zenbar cloud: Starting the synchronization thread";
const char* const STOPPING = "Zenbar cloud: Stopping the synchronization threads";
const char* const STOPPED = "Zenbar cloud: The synchronization threads have stopped";

class PluginLifecycleTest : public ::testing::Test
{
protected:
  FakeHost* host_ = nullptr;

  void SetUp() override
  {
    host_ = &SetUpPlugin();
    // The registry is global and initialization fills it; clearing it keeps one test's
    // destinations out of the next.
    DestinationsRegistry::Lock lock;
    lock.GetRegistry().Clear();
  }

  // Runs after failed expectations too, so a test that started a worker never leaves it running.
  void TearDown() override { StopWorkers(); }

  std::vector<std::string> ListDestinations()
  {
    std::vector<std::string> keys;
    DestinationsRegistry::Lock lock;
    // Keys come back in registry order, which the tests compare as is.
    lock.GetRegistry().ListDestinations(keys);
    return keys;
  }

  VelkarnPluginErrorCode Notify(VelkarnPluginChangeType change,
                                VelkarnPluginResourceType resource = VelkarnPluginResourceType_None,
                                const char* id = "")
  {
    // Calls the callback directly, as the host would; no resource and an empty id fit host-wide
    // events such as start and stop.
    return OnChangeCallback(change, resource, id);
  }
};
}  // namespace

TEST_F(PluginLifecycleTest, IdentityIsConstant)
{
  EXPECT_STREQ("zenbar-cloud", VelkarnPluginGetName());
  EXPECT_STREQ("0.1", VelkarnPluginGetVersion());
}

// Initialization must register exactly these 21 routes in this order, three plugin infos and the
// listener. It must also fill the registry with three destinations in a fixed order, without
// starting a worker or calling the host's REST API.
TEST_F(PluginLifecycleTest, InitializationRegistersRoutesListenerAndDestinations)
{
  ASSERT_EQ(0, InitializePlugin(host_->GetContext()));

  std::vector<std::string> patterns;
  for (const FakeHost::Route& route : host_->GetRoutes())
  {
    patterns.push_back(route.regularExpression);
  }

  const std::string root = "/plugins/zenbar-cloud";
  EXPECT_EQ((std::vector<std::string>{root + "/app/(js/.*)",
                                      root + "/app/(css/.*)",
                                      root + "/app/(fonts/.*)",
                                      root + "/app/(.*)",
                                      root + "/api/clear-pending",
                                      root + "/api/connect",
                                      root + "/api/deidentification",
                                      root + "/api/deidentification/key",
                                      root + "/api/deidentification/preview/([^/]+)",
                                      root + "/api/deidentification/reidentify",
                                      root + "/api/destinations",
                                      root + "/api/disconnect",
                                      root + "/api/replay",
                                      root + "/api/force-replay",
                                      root + "/api/options",
                                      root + "/api/status",
                                      root + "/api/test-connection",
                                      root + "/api/failures",
                                      root + "/api/failures/retry",
                                      root + "/metrics",
                                      root + "/api/verify"}),
            patterns);

  std::string script;
  Velkarn::EmbeddedResources::GetFileResource(script,
                                              Velkarn::EmbeddedResources::FileResourceId_ExplorerScript);

  // The three infos come in a fixed order, each under the plugin's name, and the explorer script
  // is the embedded resource verbatim.
  const std::vector<FakeHost::PluginInfo> infos = host_->GetPluginInfos();
  ASSERT_EQ(3u, infos.size());
  EXPECT_EQ(VelkarnPluginInfoKind_Description, infos[0].kind);
  EXPECT_EQ("Synchronization of Velkarn with cloud solutions provided by Zenbar.", infos[0].value);
  EXPECT_EQ(VelkarnPluginInfoKind_RootUri, infos[1].kind);
  EXPECT_EQ("/plugins/zenbar-cloud/app/index.html", infos[1].value);
  EXPECT_EQ(VelkarnPluginInfoKind_ExplorerScript, infos[2].kind);
  EXPECT_EQ(script, infos[2].value);
  for (const FakeHost::PluginInfo& info : infos)
  {
    EXPECT_EQ("zenbar-cloud", info.pluginName);
  }

  EXPECT_TRUE(host_->HasChangeListener());
  EXPECT_EQ((std::vector<std::string>{"dryx", "velkarn-cloud", "dicomweb"}), ListDestinations());

  // Nothing starts before the host does.
  EXPECT_FALSE(watchInstancesContinue_);
  EXPECT_FALSE(scanAllChangesContinue_);
  EXPECT_TRUE(host_->GetHostRestCalls().empty());
}

// Each kind of route answers through its handler. Library files get their MIME type, and a missing
// file in the application folder gives 404. A wrong method gives 405 with the allowed methods. A
// URI longer than any pattern finds no route, so patterns match the whole URI.
TEST_F(PluginLifecycleTest, RoutesReachTheirHandlers)
{
  ASSERT_EQ(0, InitializePlugin(host_->GetContext()));

  // The library folders win over the application folder.
  const FakeHost::RestAnswer library =
      host_->CallRoute(VelkarnPluginHttpMethod_Get, "/plugins/zenbar-cloud/app/js/vue.min.js");
  EXPECT_EQ(200, library.GetHttpStatus());
  EXPECT_EQ("application/javascript", library.mimeType);

  EXPECT_EQ(
      200,
      host_->CallRoute(VelkarnPluginHttpMethod_Get, "/plugins/zenbar-cloud/app/index.html").GetHttpStatus());
  EXPECT_EQ(404, host_->CallRoute(VelkarnPluginHttpMethod_Get, "/plugins/zenbar-cloud/app/missing.html")
                     .GetHttpStatus());

  const FakeHost::RestAnswer status =
      host_->CallRoute(VelkarnPluginHttpMethod_Get, "/plugins/zenbar-cloud/api/status");
  EXPECT_EQ(200, status.GetHttpStatus());
  EXPECT_TRUE(ParseJson(status.body).isMember("InstancesPending"));

  // The preview takes the instance from its route's group (no key yet: 409),
  // and the settings' route does not take the longer ones.
  const FakeHost::RestAnswer preview = host_->CallRoute(
      VelkarnPluginHttpMethod_Get, "/plugins/zenbar-cloud/api/deidentification/preview/abc-1");
  EXPECT_EQ(409, preview.GetHttpStatus()) << preview.body;
  EXPECT_EQ(404, host_
                     ->CallRoute(VelkarnPluginHttpMethod_Get,
                                 "/plugins/zenbar-cloud/api/deidentification/preview/abc/file")
                     .GetHttpStatus());
  EXPECT_EQ(
      405,
      host_->CallRoute(VelkarnPluginHttpMethod_Get, "/plugins/zenbar-cloud/api/deidentification/reidentify")
          .GetHttpStatus());

  // Replay answers only POST, and the refusal names it in allowedMethods.
  const FakeHost::RestAnswer refused =
      host_->CallRoute(VelkarnPluginHttpMethod_Get, "/plugins/zenbar-cloud/api/replay");
  EXPECT_EQ(405, refused.GetHttpStatus());
  EXPECT_EQ("POST", refused.allowedMethods);

  EXPECT_FALSE(
      host_->CallRoute(VelkarnPluginHttpMethod_Get, "/plugins/zenbar-cloud/api/status/more").routeFound);
}

// A host at 1.4.1 is refused with -1 and an error log, and nothing is registered; a non-numeric
// version such as mainline passes the check.
TEST_F(PluginLifecycleTest, TooOldHostIsRefusedAndNothingIsRegistered)
{
  host_->SetHostVersion("1.4.1");

  EXPECT_EQ(-1, InitializePlugin(host_->GetContext()));

  EXPECT_TRUE(host_->HasExactLog(VelkarnPluginLogSeverity_Error,
                                 "Your version of Velkarn (1.4.1) must be above 1.4.2 to run this plugin"));
  EXPECT_TRUE(host_->GetRoutes().empty());
  EXPECT_TRUE(host_->GetPluginInfos().empty());
  EXPECT_FALSE(host_->HasChangeListener());
  EXPECT_TRUE(ListDestinations().empty());

  host_->SetHostVersion("mainline");
  EXPECT_EQ(0, InitializePlugin(host_->GetContext()));
}

// A refused route registration fails the start with -1 and logs the host's error text, and the
// listener is not registered. Two infos are already set before the first route, and they stay. A
// refused listener also fails the start and leaves the registry empty, so destinations are added
// only after the listener.
TEST_F(PluginLifecycleTest, HostRefusalDuringStartUpFailsIt)
{
  host_->FailService(VelkarnPluginService_RegisterRoute, VelkarnPluginErrorCode_Database);

  EXPECT_EQ(-1, InitializePlugin(host_->GetContext()));
  EXPECT_TRUE(host_->HasExactLog(VelkarnPluginLogSeverity_Error, "Error with the database engine"));
  EXPECT_FALSE(host_->HasChangeListener());

  // What came before the failure stays.
  EXPECT_EQ(2u, host_->GetPluginInfos().size());

  host_ = &SetUpPlugin();
  {
    DestinationsRegistry::Lock lock;
    lock.GetRegistry().Clear();
  }
  host_->FailService(VelkarnPluginService_RegisterChangeListener, VelkarnPluginErrorCode_Database);
  EXPECT_EQ(-1, InitializePlugin(host_->GetContext()));
  EXPECT_TRUE(ListDestinations().empty());
}

// A refused plugin info costs only a warning each, naming which info was refused; the 21 routes,
// the listener and the destinations are still registered and the start succeeds.
TEST_F(PluginLifecycleTest, RefusedDescriptionsAreLoggedAndTheStartUpGoesOn)
{
  // The description, the home page and the explorer script only decorate the
  // host's pages.
  host_->FailService(VelkarnPluginService_SetPluginInfo, VelkarnPluginErrorCode_Database);

  EXPECT_EQ(0, InitializePlugin(host_->GetContext()));
  EXPECT_TRUE(host_->HasChangeListener());
  EXPECT_EQ(21u, host_->GetRoutes().size());
  EXPECT_EQ((std::vector<std::string>{"dryx", "velkarn-cloud", "dicomweb"}), ListDestinations());
  for (const char* what : {"description", "root URI", "explorer script"})
  {
    EXPECT_TRUE(host_->HasExactLog(VelkarnPluginLogSeverity_Warning,
                                   std::string("Zenbar Cloud plugin: The host refused the ") + what +
                                       " of the plugin: Error with the database engine"))
        << what;
  }
}

// Only NewInstance on an instance resource is queued. The element holds its own copy of the
// identifier, since the text is overwritten right after the call, and is not a replay.
TEST_F(PluginLifecycleTest, NewInstancesAreQueuedWithACopyOfTheirIdentifier)
{
  std::string id = "1f3a-instance";

  EXPECT_EQ(VelkarnPluginErrorCode_Success,
            Notify(VelkarnPluginChangeType_NewInstance, VelkarnPluginResourceType_Instance, id.c_str()));
  id.assign(id.size(), '#');  // The host reuses its text

  // Other changes, and new instances on other levels, are ignored.
  Notify(VelkarnPluginChangeType_NewInstance, VelkarnPluginResourceType_Series, "series");
  Notify(VelkarnPluginChangeType_NewInstance, VelkarnPluginResourceType_Study, "study");
  Notify(VelkarnPluginChangeType_NewChildInstance, VelkarnPluginResourceType_Instance, "child");
  Notify(VelkarnPluginChangeType_StableStudy, VelkarnPluginResourceType_Study, "stable");
  Notify(VelkarnPluginChangeType_Deleted, VelkarnPluginResourceType_Instance, "deleted");
  Notify(static_cast<VelkarnPluginChangeType>(99), VelkarnPluginResourceType_Instance, "unknown");

  ASSERT_EQ(1u, pendingInstances_.GetSize());
  // The element taken from the queue is owned here and freed by unique_ptr.
  std::unique_ptr<Velkarn::IDynamicObject> element(pendingInstances_.Dequeue(-1));
  const PendingInstance& instance = dynamic_cast<const PendingInstance&>(*element);
  EXPECT_EQ("1f3a-instance", instance.GetInstanceId());
  EXPECT_FALSE(instance.IsReplay());

  // The listener never calls the host.
  EXPECT_TRUE(host_->GetHostRestCalls().empty());
}

// A start loads the stored document and starts only the watch worker. The worker sends the two
// instances queued afterwards to the STOW server and, with deletion on, removes them from the
// host. A second start logs again and leaves the flag set. A stop clears the flag, joins the
// thread and logs the two notices in order.
TEST_F(PluginLifecycleTest, HostStartLoadsTheConfigurationAndStartsTheWatchWorker)
{
  StowServer stow(*host_);
  Json::Value document;
  document["AutomatedDeletion"] = true;
  MakeDicomWebServer().Serialize(document["ActiveServer"]);
  host_->SetGlobalProperty(5467, ToJson(document));
  AddInstances(*host_, 2, 10);

  EXPECT_EQ(VelkarnPluginErrorCode_Success, Notify(VelkarnPluginChangeType_VelkarnStarted));
  EXPECT_TRUE(host_->HasExactLog(VelkarnPluginLogSeverity_Notice, STARTING));
  EXPECT_TRUE(watchInstancesContinue_);
  EXPECT_FALSE(scanAllChangesContinue_);

  Notify(VelkarnPluginChangeType_NewInstance, VelkarnPluginResourceType_Instance, "instance-0");
  Notify(VelkarnPluginChangeType_NewInstance, VelkarnPluginResourceType_Instance, "instance-1");
  // Waits on the worker thread's effect rather than on a fixed delay; the last instance to be
  // deleted marks the end of the batch.
  EXPECT_TRUE(FakeHost::WaitUntil([&] { return !host_->HasInstance("instance-1"); }));
  EXPECT_EQ(2u, stow.CountInstances());
  EXPECT_FALSE(host_->HasInstance("instance-0"));

  // A second start replaces the worker.
  Notify(VelkarnPluginChangeType_VelkarnStarted);
  EXPECT_EQ(2u, host_->CountLogs(VelkarnPluginLogSeverity_Notice, STARTING));
  EXPECT_TRUE(watchInstancesContinue_);

  host_->ClearLogs();
  Notify(VelkarnPluginChangeType_VelkarnStopped);
  EXPECT_FALSE(watchInstancesContinue_);
  EXPECT_FALSE(watchInstancesThread_.joinable());
  const std::vector<std::string> notices = GetLogs(*host_, VelkarnPluginLogSeverity_Notice);
  EXPECT_EQ((std::vector<std::string>{STOPPING, STOPPED}), notices);
}

// Stop logs both notices even when no worker was running.
TEST_F(PluginLifecycleTest, HostStopWithoutWorkersStillLogs)
{
  EXPECT_EQ(VelkarnPluginErrorCode_Success, Notify(VelkarnPluginChangeType_VelkarnStopped));
  EXPECT_EQ((std::vector<std::string>{STOPPING, STOPPED}), GetLogs(*host_, VelkarnPluginLogSeverity_Notice));
}

// A stored document of the wrong type is logged as an error and the start goes on with the
// defaults, so the instance queued beforehand still gets drained.
TEST_F(PluginLifecycleTest, UnreadableConfigurationStillStartsTheWorker)
{
  host_->SetGlobalProperty(5467, R"({"AutomatedRouting": "yes"})");
  pendingInstances_.Enqueue(new PendingInstance("waiting", false));

  EXPECT_EQ(VelkarnPluginErrorCode_Success, Notify(VelkarnPluginChangeType_VelkarnStarted));

  EXPECT_TRUE(
      host_->HasExactLog(VelkarnPluginLogSeverity_Error,
                         "Zenbar Cloud plugin: Cannot load the stored configuration, starting without "
                         "it: Bad file format"));

  // Otherwise nothing would drain the queue, which would grow without bound.
  EXPECT_TRUE(host_->HasLog(VelkarnPluginLogSeverity_Notice, STARTING));
  EXPECT_TRUE(watchInstancesContinue_);
  EXPECT_TRUE(FakeHost::WaitUntil([] { return pendingInstances_.GetSize() == 0; }));

  // The lock was released: the configuration is reachable.
  PluginConfiguration::Lock lock;
  EXPECT_TRUE(lock.GetConfiguration().IsAutomatedRouting());
  EXPECT_FALSE(lock.GetConfiguration().HasActiveServer());
}

// The log holds 500 changes for the scan worker to go through. That worker is started by hand,
// with the control mutex held around StartWorker. Finalize must clear both flags and join both
// threads.
TEST_F(PluginLifecycleTest, FinalizeStopsBothWorkers)
{
  for (size_t i = 0; i < 500; i++)
  {
    host_->AddChange("NewInstance", "Instance", "id-" + std::to_string(i));
  }

  Notify(VelkarnPluginChangeType_VelkarnStarted);
  {
    boost::mutex::scoped_lock lock(threadsControlMutex_);
    StartWorker(scanAllChangesContinue_, scanAllChangesThread_, ScanAllChangesWorker);
  }

  VelkarnPluginFinalize();

  EXPECT_FALSE(watchInstancesContinue_);
  EXPECT_FALSE(scanAllChangesContinue_);
  EXPECT_FALSE(watchInstancesThread_.joinable());
  EXPECT_FALSE(scanAllChangesThread_.joinable());
}

// Recovery on start resends only with a server and routing on. The changes after the checkpoint,
// here the three instances added after LastChange 2, are sent, counted in a warning and tagged
// with the synchronization UUID. Otherwise nothing is resent, and the checkpoint moves to the end
// of the log, change 5, so the backlog is skipped.
TEST_F(PluginLifecycleTest, HostStartWithRecoveryResumesWhatTheLogHoldsAfterTheCheckpoint)
{
  struct Case
  {
    const char* name;
    bool connected;
    bool routing;
    bool resumed;
  };
  const Case cases[] = {{"connected, routing", true, true, true},
                        {"no destination", false, true, false},
                        {"routing off", true, false, false}};

  for (const Case& c : cases)
  {
    host_ = &SetUpPlugin();
    // Clears the checkpoint held in memory, so each case starts from the stored property.
    deliveryCheckpoint_.Forget();
    StowServer stow(*host_);

    AddInstances(*host_, 2, 10);  // sent before the restart
    // Property 5468 holds the delivery checkpoint; LastChange 2 marks the first two instances as
    // already delivered.
    host_->SetGlobalProperty(5468, R"({"LastChange": 2})");
    const std::vector<std::string> pending = AddInstances(*host_, 3, 10, 2);

    Json::Value document;
    document["AutomatedRecovery"] = true;
    document["AutomatedRouting"] = c.routing;
    if (c.connected)
    {
      MakeDicomWebServer().Serialize(document["ActiveServer"]);
    }
    host_->SetGlobalProperty(5467, ToJson(document));

    Notify(VelkarnPluginChangeType_VelkarnStarted);

    if (c.resumed)
    {
      EXPECT_TRUE(FakeHost::WaitUntil([&] { return stow.CountInstances() == 3; })) << c.name;
      EXPECT_TRUE(host_->HasLog(VelkarnPluginLogSeverity_Warning,
                                "Zenbar Cloud plugin: Resuming the synchronization of 3 DICOM instance(s)"));
      // The last resumed instance ends up tagged with the current synchronization UUID once the
      // batch is accepted.
      EXPECT_TRUE(
          FakeHost::WaitUntil([&] { return GetTag(*host_, pending[2]) == GetSynchronizationUuid(); }));
    }
    else
    {
      // What arrived meanwhile is not to be sent: the log is followed from its end.
      std::string checkpoint;
      EXPECT_TRUE(host_->LookupGlobalProperty(checkpoint, 5468));
      EXPECT_EQ(5, ParseJson(checkpoint)["LastChange"].asInt()) << c.name;
      EXPECT_FALSE(host_->HasLog(VelkarnPluginLogSeverity_Warning, "Resuming")) << c.name;
    }
    StopWorkers();
  }
  // Leaves no checkpoint in memory for the tests that follow.
  deliveryCheckpoint_.Forget();
}
