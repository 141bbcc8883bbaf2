/*
 * Holds the synchronization engine's process-wide queue, counters, failure list and delivery
 * checkpoint, and the bodies of the watch, history-scan and verification workers. The watch worker
 * may first queue again the instances that the change log holds after the delivery checkpoint,
 * then runs a SynchronizationLoop that drains pendingInstances_ and stores the failure list
 * through WriteFailures. The scan worker reads the host's "/changes" log page by page, checks each
 * page before queuing its "NewInstance" entries, and moves its cursor to the page's "Last". The
 * verification worker runs a DeliveryVerification over one settings snapshot and ends with an
 * audit line.
 */
#include "Plugin/SynchronizationWorkers.h"

#include "HostAccess/ExceptionGuard.h"
#include "HostAccess/HostServices.h"
#include "HostAccess/RestApi.h"
#include "HostAccess/VelkarnString.h"
#include "Plugin/AuditTrail.h"
#include "Plugin/DeliveryVerification.h"
#include "Plugin/PendingInstance.h"
#include "Plugin/PluginConfiguration.h"
#include "Plugin/SynchronizationLoop.h"
#include "Plugin/WorkerControl.h"
#include "VelkarnFramework/Sources/Logging.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

Velkarn::SharedMessageQueue pendingInstances_;

std::atomic<uint64_t> countSuccess_(0);
std::atomic<uint64_t> countErrors_(0);
std::atomic<uint64_t> transferedSize_(0);
std::atomic<uint64_t> retryingInstances_(0);
std::atomic<uint64_t> countReceived_(0);
std::atomic<uint64_t> countDropped_(0);
std::atomic<uint64_t> countArrivedDisconnected_(0);
std::atomic<uint64_t> countSkipped_(0);
std::atomic<uint64_t> countDeidentified_(0);
std::atomic<uint64_t> countDeidentificationRefused_(0);
std::atomic<uint64_t> batchesEnded_(0);

RecentFailures recentFailures_;
DeliveryCheckpoint deliveryCheckpoint_;
std::atomic<bool> resumeAtStart_(false);

namespace
{
const char* const EXCEPTION_IN_WORKER = "Exception encountered in synchronization threads: ";
const char* const NATIVE_EXCEPTION_IN_WORKER = "Native exception encountered in synchronization threads";

// Pause between two pages of the history scan, which bounds the load that a
// replay puts on the host.
const int SCAN_PAUSE_MILLISECONDS = 100;

void CheckChangesPage(const Json::Value& page, uint64_t cursor)
{
  // Every member read later by the scan is checked here first, so a malformed answer ends the scan
  // with ErrorCode_BadFileFormat instead of being read as default values.
  if (page.type() != Json::objectValue || !page.isMember("Changes") || !page.isMember("Done") ||
      !page.isMember("Last") || page["Changes"].type() != Json::arrayValue ||
      page["Done"].type() != Json::booleanValue)
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadFileFormat);
  }

  // A cursor that is not a count, or that does not move forward before the
  // end of the history, would make the scan request the same page forever,
  // queuing its instances again and again.
  const Json::Value& last = page["Last"];
  // With cursor 500, a page not done whose Last is 500 raises, while Last 1500 is accepted; a done
  // page may keep Last equal to the cursor, as an empty last page does.
  if (!last.isUInt64() || (!page["Done"].asBool() && last.asUInt64() <= cursor))
  {
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadFileFormat);
  }
}

// Queues the "NewInstance" changes of a checked page, in order.
void QueueNewInstances(Velkarn::SharedMessageQueue& target, const Json::Value& changes)
{
  for (Json::Value::ArrayIndex i = 0; i < changes.size(); i++)
  {
    const Json::Value& change = changes[i];

    // Each change must carry a string ChangeType, even those of another type that are then
    // skipped.
    if (change.type() != Json::objectValue || !change.isMember("ChangeType") ||
        change["ChangeType"].type() != Json::stringValue)
    {
      throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadFileFormat);
    }

    if (change["ChangeType"].asString() == "NewInstance")
    {
      if (!change.isMember("ID") || change["ID"].type() != Json::stringValue)
      {
        throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadFileFormat);
      }

      // The second argument marks the instance as replayed by the scan, not received live.
      target.Enqueue(new PendingInstance(change["ID"].asString(), true));
    }
  }
}
}  // namespace

void WriteFailures(const std::string& document)
{
  // A refused write is only logged, so the failure list stays in memory and is not lost for the
  // running process.
  if (VelkarnPlugins::WriteGlobalProperty(RecentFailures::GLOBAL_PROPERTY, document) !=
      Velkarn::ErrorCode_Success)
  {
    LOG(ERROR) << "Zenbar Cloud plugin: Cannot store the list of failed instances";
  }
}

void LoadFailures()
{
  VelkarnPlugins::VelkarnString property;
  // A false return leaves recentFailures_ as it is.
  if (!VelkarnPlugins::ReadGlobalProperty(property, RecentFailures::GLOBAL_PROPERTY, ""))
  {
    return;
  }
  std::string document;
  property.ToString(document);
  // An empty stored document means no list, not an unreadable one.
  if (!document.empty() && !recentFailures_.Load(document))
  {
    LOG(ERROR) << "Zenbar Cloud plugin: The stored list of failed instances is not readable, it starts empty";
  }
}

void SaveFailures()
{
  recentFailures_.Save(WriteFailures);
}

void WatchInstancesWorker()
{
  SynchronizationLoop loop(pendingInstances_, watchInstancesContinue_, recentFailures_, &deliveryCheckpoint_);
  loop.SetFailuresWriter(WriteFailures);

  // exchange(false) reads and clears the flag in one step, so only one watch worker resumes per
  // setting of the flag; later starts skip this.
  if (resumeAtStart_.exchange(false))
  {
    (void)VelkarnPlugins::RunGuarded(
        []
        {
          const uint64_t count = deliveryCheckpoint_.QueueChangesAfter(pendingInstances_);
          LOG(WARNING) << "Zenbar Cloud plugin: Resuming the synchronization of " << count
                       << " DICOM instance(s) received before the restart";
        },
        {"Zenbar Cloud plugin: Cannot resume the synchronization after the restart: ",
         NATIVE_EXCEPTION_IN_WORKER});
  }

  // The resume's outcome is ignored: the loop starts whether the resume succeeded or failed.
  loop.Run();
}

void ScanAllChanges(Velkarn::SharedMessageQueue& target, const std::atomic<bool>& keepRunning)
{
  // A scan stopped before it starts sends no request at all.
  if (!keepRunning)
  {
    return;
  }

  (void)VelkarnPlugins::RunGuarded(
      [&]
      {
        // Zero asks for the history from its start.
        uint64_t cursor = 0;

        while (keepRunning)
        {
          Json::Value page;
          if (!VelkarnPlugins::RestApiGet(
                  page,
                  "/changes?limit=" + std::to_string(SCAN_PAGE_CHANGES) + "&since=" + std::to_string(cursor),
                  false))
          {
            throw Velkarn::VelkarnException(Velkarn::ErrorCode_InternalError, "Cannot get changes", true);
          }

          CheckChangesPage(page, cursor);
          QueueNewInstances(target, page["Changes"]);
          // The next request starts after the last change seen: a first page with Last 1000 makes
          // the next one ask since=1000.
          cursor = page["Last"].asUInt64();

          if (page["Done"].asBool())
          {
            LOG(NOTICE) << "Zenbar cloud: The entire history of changes has been scanned by the "
                           "synchronization threads";
            return;
          }

          // The pause ends at once when the scan is stopped: a replay or a
          // clear-pending waits for this thread.
          const auto pauseEnd =
              std::chrono::steady_clock::now() + std::chrono::milliseconds(SCAN_PAUSE_MILLISECONDS);
          // A new settings publication ends the wait early; reading the generation afresh and
          // looping keeps the pause at its full length unless keepRunning is cleared.
          while (keepRunning && std::chrono::steady_clock::now() < pauseEnd)
          {
            PluginConfiguration::WaitForNewSettings(PluginConfiguration::GetSettingsGeneration(), pauseEnd,
                                                    keepRunning);
          }
        }
      },
      {EXCEPTION_IN_WORKER, NATIVE_EXCEPTION_IN_WORKER});
}

void ScanAllChangesWorker()
{
  ScanAllChanges(pendingInstances_, scanAllChangesContinue_);
}

void VerifyDeliveryWorker()
{
  // The snapshot and the destination's description are taken once, before the run, so the audit
  // line names the destination that this verification used even if the settings change meanwhile.
  const std::shared_ptr<const SynchronizationSettings> settings = PluginConfiguration::GetSettings();
  const std::string destination = settings->HasActiveServer()
                                      ? DescribeDestinationForAudit(*settings->activeServer)
                                      : std::string("none");

  DeliveryVerification(settings, verifyDeliveryContinue_, pendingInstances_, verificationProgress_).Run();

  const VerificationProgress::Snapshot result = verificationProgress_.GetSnapshot();
  // Gives, for example, "verify <state> (3 studies checked, 2 instances missing, 2 queued again)",
  // followed by ": " and the failure when there is one.
  std::string action = std::string("verify ") + VerificationProgress::GetStateName(result.state) + " (" +
                       std::to_string(result.studiesChecked) + " studies checked, " +
                       std::to_string(result.instancesMissing) + " instances missing, " +
                       std::to_string(result.instancesQueuedAgain) + " queued again)";
  if (!result.failure.empty())
  {
    action += ": " + result.failure;
  }
  LogAdministrationBy(action, result.user, destination);
}
