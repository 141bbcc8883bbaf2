#include "Plugin/WorkerControl.h"

#include "Plugin/PluginConfiguration.h"

boost::mutex threadsControlMutex_;

boost::thread watchInstancesThread_;
std::atomic<bool> watchInstancesContinue_(false);

boost::thread scanAllChangesThread_;
std::atomic<bool> scanAllChangesContinue_(false);

boost::thread verifyDeliveryThread_;
std::atomic<bool> verifyDeliveryContinue_(false);

void StopWorker(std::atomic<bool>& keepRunning, boost::thread& thread)
{
  if (keepRunning)
  {
    keepRunning = false;
    PluginConfiguration::WakeWaiters();  // A worker waiting for a retry looks at its flag now

    if (thread.joinable())
    {
      thread.join();
    }
  }
}

void StartWorker(std::atomic<bool>& keepRunning, boost::thread& thread, void (*body)())
{
  StopWorker(keepRunning, thread);

  // Replacing a joinable handle would lose track of its thread.
  if (thread.joinable())
  {
    thread.join();
  }

  keepRunning = true;

  try
  {
    thread = boost::thread(body);
  }
  catch (...)
  {
    keepRunning = false;
    throw;
  }
}
