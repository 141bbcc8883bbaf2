#pragma once

#include "Sdk/VelkarnPluginSdk.h"

// The plug-in's identity, as compiled into the library.
#define ZENBAR_CLOUD_PLUGIN_NAME "zenbar-cloud"
#define ZENBAR_CLOUD_PLUGIN_VERSION "0.1"
#define ZENBAR_CLOUD_ROOT_URI "/plugins/zenbar-cloud"

// What VelkarnPluginInitialize does once the context is stored and the log
// facility routed to the host: checks the host version (a refusal is logged
// and nothing is registered), describes the plug-in, registers the fourteen
// routes, the change listener and the explorer script, and adds the two
// destination kinds. A refused description, root URI or explorer script is
// logged and the start-up goes on; a refused route or listener fails it. Returns 0, or -1 after logging the
// failure; what was registered before a failure stays registered. Starts no thread. Called once, on the
// thread that loads the library.
int32_t InitializePlugin(VelkarnPluginContext* context);

// The change listener registered with the host. Called on a host thread:
//  - new instance (on the instance level): queues it for the watch worker and
//    returns at once;
//  - host started: loads the persisted configuration (which declares the
//    active destination in the host), then (re)starts the watch worker, also
//    when the configuration could not be loaded (logged); with
//    AutomatedRecovery, the worker first resumes what the change log holds
//    after its checkpoint;
//  - host stopped: stops the history scan, then the watch worker.
// Every other change is ignored. Always returns success: errors are logged
// ("Exception: <message>" or "Uncatched native exception") and every lock
// taken is released.
VelkarnPluginErrorCode OnChangeCallback(VelkarnPluginChangeType changeType,
                                        VelkarnPluginResourceType resourceType, const char* resourceId);
