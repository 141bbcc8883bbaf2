#include "Plugin/HistoryRestApi.h"

#include "HostAccess/HostServices.h"
#include "HostAccess/RestAnswers.h"
#include "Plugin/AuditTrail.h"
#include "Plugin/PluginConfiguration.h"
#include "Plugin/SynchronizationWorkers.h"
#include "Plugin/VerificationProgress.h"
#include "Plugin/WorkerControl.h"
#include "VelkarnFramework/Sources/Logging.h"

const char* const NO_DESTINATION_CONNECTED = "No destination is connected";
const char* const VERIFICATION_RUNNING = "A verification is already running";

namespace
{
// The opening of the routes that start a worker against the destination:
// POST only, and a destination connected (else the worker would drop or
// find nothing). Answers and returns false otherwise. threadsControlMutex_
// held.
bool AcceptStartWithDestination(VelkarnPluginRestOutput* output, const VelkarnPluginHttpRequest* request)
{
  if (request->method != VelkarnPluginHttpMethod_Post)
  {
    VelkarnPlugins::AnswerMethodNotAllowed(output, "POST");
    return false;
  }

  if (!PluginConfiguration::GetSettings()->HasActiveServer())
  {
    VelkarnPlugins::AnswerString(NO_DESTINATION_CONNECTED, "text/plain", output);
    return false;
  }

  return true;
}
}  // namespace

void ServeVerify(VelkarnPluginRestOutput* output, const std::string&, const VelkarnPluginHttpRequest* request)
{
  boost::mutex::scoped_lock threadsLock(threadsControlMutex_);
  if (!AcceptStartWithDestination(output, request))
  {
    return;
  }

  if (!verificationProgress_.Start(GetRequestUser(request)))
  {
    VelkarnPlugins::AnswerString(VERIFICATION_RUNNING, "text/plain", output);
    return;
  }

  try
  {
    StartWorker(verifyDeliveryContinue_, verifyDeliveryThread_, VerifyDeliveryWorker);
  }
  catch (...)
  {
    verificationProgress_.End(VerificationProgress::State_Failed, "The verification could not start");
    throw;
  }

  LogAdministration("verify", request, DescribeActiveDestinationForAudit());
  VelkarnPlugins::AnswerString("ok", "text/plain", output);
}

template <bool Force>
void ServeReplay(VelkarnPluginRestOutput* output, const std::string&, const VelkarnPluginHttpRequest* request)
{
  // Without a destination the watch worker would drop every instance that
  // the scan queues, and a forced replay would renew the UUID for nothing:
  // nothing starts. A scan already running goes on.
  boost::mutex::scoped_lock threadsLock(threadsControlMutex_);
  if (!AcceptStartWithDestination(output, request))
  {
    return;
  }

  StopWorker(scanAllChangesContinue_, scanAllChangesThread_);

  // The scan queues again what arrived while no destination was connected.
  countArrivedDisconnected_.store(0, std::memory_order_relaxed);

  if (Force)
  {
    PluginConfiguration::Lock lock;
    lock.GetConfiguration().TouchSynchronizationUuid();
  }

  LOG(WARNING) << "Zenbar cloud plugin: Starting a scan of all the available instances";
  StartWorker(scanAllChangesContinue_, scanAllChangesThread_, ScanAllChangesWorker);

  LogAdministration(Force ? "force-replay" : "replay", request, DescribeActiveDestinationForAudit());
  VelkarnPlugins::AnswerString("ok", "text/plain", output);
}

template void ServeReplay<false>(VelkarnPluginRestOutput*, const std::string&,
                                 const VelkarnPluginHttpRequest*);
template void ServeReplay<true>(VelkarnPluginRestOutput*, const std::string&,
                                const VelkarnPluginHttpRequest*);

void ServeClearPending(VelkarnPluginRestOutput* output, const std::string&,
                       const VelkarnPluginHttpRequest* request)
{
  if (request->method != VelkarnPluginHttpMethod_Post)
  {
    VelkarnPlugins::AnswerMethodNotAllowed(output, "POST");
    return;
  }

  boost::mutex::scoped_lock threadsLock(threadsControlMutex_);

  LOG(ERROR) << "Zenbar cloud: Clearing all the pending synchronizations";

  StopWorker(watchInstancesContinue_, watchInstancesThread_);
  StopWorker(verifyDeliveryContinue_, verifyDeliveryThread_);
  StopWorker(scanAllChangesContinue_, scanAllChangesThread_);
  // Cleared by the administrator: counted as dropped, so that every instance
  // that entered the engine is still counted once.
  countDropped_.fetch_add(pendingInstances_.Clear(), std::memory_order_relaxed);

  // What was pending is dropped for good: a restart must not resume it.
  if (PluginConfiguration::GetSettings()->automatedRecovery)
  {
    deliveryCheckpoint_.MoveToEnd();
  }

  StartWorker(watchInstancesContinue_, watchInstancesThread_, WatchInstancesWorker);

  LogAdministration("clear-pending", request, DescribeActiveDestinationForAudit());
  VelkarnPlugins::AnswerString("ok", "text/plain", output);
}
