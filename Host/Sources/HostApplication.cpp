#include "Host/Sources/HostApplication.h"
#include "Host/Sources/HostVersion.h"

#include "Host/Logging/HostLog.h"
#include "Host/OutgoingHttp/OutgoingHttpClient.h"
#include "Host/Sources/BasicAuthenticator.h"
#include "Host/Sources/CertificateBundle.h"
#include "Host/Sources/CrossSiteRequestFilter.h"
#include "Host/Sources/DicomWebModule.h"
#include "Host/Sources/HostException.h"
#include "Host/Sources/HostHeaderFilter.h"
#include "Host/Sources/HostRestApi.h"
#include "Host/Sources/HttpServer.h"
#include "Host/Sources/JsonTools.h"
#include "Host/Sources/PluginManager.h"
#include "Host/Sources/RefusalLog.h"
#include "Host/Sources/RestDispatcher.h"
#include "Host/Sources/ServerContext.h"

#include <pthread.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <memory>

namespace VelkarnHost
{
namespace
{
// SIGINT and SIGTERM stop the host; SIGHUP, which log rotation and
// "systemctl reload" send, must never stop it.
sigset_t HandledSignals()
{
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}

// SIGHUP: a log rotation renamed the log file; the next lines go to a new
// file at the configured path.
void ReopenLog()
{
  if (!HasLogFile())
  {
    LogNotice("SIGHUP: the log goes to standard error, there is nothing to reopen");
    return;
  }
  std::string error;
  if (ReopenLogFile(error))
  {
    LogNotice("SIGHUP: the log file was reopened");
  }
  else
  {
    LogError("SIGHUP: " + error + "; the log goes on in the file opened before");
  }
}

// Load balancers and service managers ask for the health without
// credentials; the answer tells nothing that needs them.
bool IsHealthCheck(const RestRequest& head)
{
  return head.method == VelkarnPluginHttpMethod_Get && head.uri == "/health";
}

std::string GetHeader(const RestRequest& request, const char* name)
{
  auto found = request.headers.find(name);
  return found != request.headers.end() ? found->second : std::string();
}

// "GET /uri", cut to a length that leaves room for the rest of the line.
std::string DescribeRequest(const RestRequest& request)
{
  return std::string(MethodToString(request.method)) + " " + CutLogValue(request.uri);
}

void AnswerUnauthorized(const RestRequest& request, RefusalLog& refusals, RestAnswer& answer)
{
  // A browser asks without credentials first; a wrong password is worth a
  // warning.
  const bool withCredentials = request.headers.count("authorization") != 0;
  refusals.Refuse(withCredentials ? LogSeverity_Warning : LogSeverity_Info, request.clientAddress,
                  "Refused " + DescribeRequest(request) + " from " + request.clientAddress + ": " +
                      (withCredentials ? "bad credentials" : "no credentials"));
  answer = RestAnswer();
  answer.status = 401;
  answer.headers.emplace_back("WWW-Authenticate", "Basic realm=\"Velkarn\"");
  Json::Value body(Json::objectValue);
  body["HttpStatus"] = 401;
  body["Message"] = "Bad credentials were provided to an HTTP request";
  answer.SetJson(ToStyledJson(body));
}

void AnswerForbidden(const std::string& message, RestAnswer& answer)
{
  answer = RestAnswer();
  answer.status = 403;
  Json::Value body(Json::objectValue);
  body["HttpStatus"] = 403;
  body["Message"] = message;
  answer.SetJson(ToStyledJson(body));
}

void AnswerHostRefusal(const RestRequest& request, RefusalLog& refusals, RestAnswer& answer)
{
  refusals.Refuse(LogSeverity_Warning, request.clientAddress,
                  "Refused a request for host " + CutLogValue(GetHeader(request, "host")) + " from " +
                      request.clientAddress +
                      ", which is neither loopback nor listed in \"HttpAllowedHosts\"");
  AnswerForbidden("This server does not answer to the host name of the request (see \"HttpAllowedHosts\")",
                  answer);
}

void AnswerCrossSiteRefusal(const RestRequest& request, RefusalLog& refusals, RestAnswer& answer)
{
  const std::string origin = GetHeader(request, "origin");
  refusals.Refuse(LogSeverity_Warning, request.clientAddress,
                  "Refused a cross-site " + DescribeRequest(request) +
                      (origin.empty() ? std::string() : " from " + CutLogValue(origin)) + " (client " +
                      request.clientAddress + ")");
  AnswerForbidden("Requests from another site cannot change anything on this server", answer);
}

// A viewer may read (GET, and HEAD, which reaches handlers as a GET).
bool IsAllowed(UserRole role, const RestRequest& request)
{
  return role == UserRole_Administrator || request.method == VelkarnPluginHttpMethod_Get;
}

void AnswerViewerRefusal(const RestRequest& request, RestAnswer& answer)
{
  LogInfo("Refused " + DescribeRequest(request) + " from " + request.clientAddress +
          ": the user may only read");
  AnswerForbidden("This user may only read", answer);
}
}  // namespace

std::string GetReportedVersion()
{
  const char* overridden = std::getenv("VELKARN_REPORTED_VERSION");
  return overridden != nullptr ? overridden : VELKARN_HOST_VERSION;
}

int RunHost(const HostConfiguration& configuration)
{
  // Signals are taken synchronously by sigwait below; every thread started
  // from here on inherits the mask.
  const sigset_t handledSignals = HandledSignals();
  pthread_sigmask(SIG_BLOCK, &handledSignals, nullptr);
  // A client that goes away in the middle of an answer must not kill the host.
  std::signal(SIGPIPE, SIG_IGN);

  const std::string version = GetReportedVersion();
  try
  {
    if (!configuration.httpsCaCertificates.empty())
    {
      CheckCertificateBundle("HttpsCACertificates", configuration.httpsCaCertificates);
    }

    // Changes reach the plug-ins once they are all loaded; uploads may come
    // in before, as soon as the server listens.
    std::atomic<PluginManager*> plugins{nullptr};
    ServerContext context(configuration.storageDirectory, configuration.storageMinimumFreeSpace,
                          [&plugins](VelkarnPluginChangeType changeType,
                                     VelkarnPluginResourceType resourceType, const std::string& id)
                          {
                            if (PluginManager* listeners = plugins.load())
                            {
                              listeners->NotifyChange(changeType, resourceType, id);
                            }
                          });

    std::unique_ptr<DicomWebModule> dicomWeb;
    if (configuration.dicomWebEnabled)
    {
      dicomWeb = std::make_unique<DicomWebModule>(context, configuration.dicomWebRoot,
                                                  configuration.stowMaximumParts);
    }

    std::unique_ptr<RestDispatcher> dispatcher;
    OutgoingHttpSettings httpSettings;
    httpSettings.caCertificates = configuration.httpsCaCertificates;
    httpSettings.defaultTimeoutSeconds = configuration.httpTimeout;
    httpSettings.connectTo = configuration.httpConnectTo;
    httpSettings.proxy = configuration.httpProxy;
    httpSettings.maximumAnswerSize = configuration.httpMaximumAnswerSize;
    if (!httpSettings.proxy.empty())
    {
      LogInfo("Outgoing HTTP requests go through the proxy " + HideUrlCredentials(httpSettings.proxy));
    }
    auto manager = std::make_unique<PluginManager>(
        configuration, version, context.GetIndex(), httpSettings,
        [&dispatcher](const RestRequest& request, bool throughPlugins, RestAnswer& answer)
        { return dispatcher->CallInternal(request, throughPlugins, answer); });

    HostRestApi api(context, *manager, configuration.name, version,
                    dicomWeb ? dicomWeb->GetPublicRoot() : std::string());
    dispatcher = std::make_unique<RestDispatcher>(api, dicomWeb.get(), *manager);

    BasicAuthenticator authenticator(configuration.registeredUsers);
    RefusalLog refusals;
    const CrossSiteRequestFilter crossSiteFilter(configuration.sslEnabled);
    const HostHeaderFilter hostFilter(configuration.httpAllowedHosts);
    const bool authenticate = configuration.authenticationEnabled;
    HttpServerSettings serverSettings;
    serverSettings.bindAddress = configuration.httpBindAddress;
    serverSettings.port = configuration.httpPort;
    serverSettings.ssl = configuration.sslEnabled;
    serverSettings.certificateFile = configuration.sslCertificate;
    serverSettings.privateKeyFile = configuration.sslPrivateKey;
    serverSettings.bodyLimits.maximumSize = configuration.httpMaximumBodySize;
    // An instance upload (POST /instances, or STOW-RS) is read from a file of
    // the storage's disk when it is large, so a GiB instance (or a small gzip
    // body inflating to one) costs disk space and not memory.
    serverSettings.bodyFileFolder = configuration.storageDirectory;
    serverSettings.acceptsBodyFile = [stow = dicomWeb.get()](const RestRequest& head)
    {
      return (head.method == VelkarnPluginHttpMethod_Post && head.uri == "/instances") ||
             (stow != nullptr && stow->IsStoreRequest(head));
    };
    serverSettings.maximumConnectionsPerAddress = configuration.httpMaximumConnectionsPerAddress;
    serverSettings.refusalLog = &refusals;
    HttpServer server(
        serverSettings,
        [&](const RestRequest& head, RestAnswer& refusal)
        {
          // Credentials stop DNS rebinding by themselves: the page does not
          // know them, and a browser does not send them to another name.
          if (!authenticate && hostFilter.IsRefused(head))
          {
            AnswerHostRefusal(head, refusals, refusal);
            return false;
          }
          // Before the credentials: a browser adds the ones it remembers to a
          // forged request as well.
          if (crossSiteFilter.IsRefused(head))
          {
            AnswerCrossSiteRefusal(head, refusals, refusal);
            return false;
          }
          if (!authenticate || IsHealthCheck(head))
          {
            return true;
          }
          UserRole role = UserRole_Viewer;
          if (!authenticator.IsAuthorized(GetHeader(head, "authorization"), role))
          {
            AnswerUnauthorized(head, refusals, refusal);
            return false;
          }
          if (!IsAllowed(role, head))
          {
            AnswerViewerRefusal(head, refusal);
            return false;
          }
          return true;
        },
        [&dispatcher](const RestRequest& request, RestAnswer& answer)
        { dispatcher->HandleHttp(request, answer); });

    const uint16_t port = server.Start();
    LogNotice(std::string(configuration.sslEnabled ? "HTTPS" : "HTTP") + " server listening on " +
              configuration.httpBindAddress + ":" + std::to_string(port));

    // Stops what was started, in the order that lets plug-ins finish their
    // work: no new request, "host stopped", then their finalize entry points.
    // Outgoing requests are cancelled first: a destination that never answers
    // must not hold up a handler thread, which the server waits for, nor a
    // plug-in's worker, which its finalize entry point waits for.
    auto stop = [&]()
    {
      manager->CancelOutgoingRequests();
      server.Stop();
      refusals.Flush();
      context.GetDispatcher().Post(VelkarnPluginChangeType_VelkarnStopped, VelkarnPluginResourceType_None,
                                   "");
      context.GetDispatcher().Stop();
      manager->FinalizePlugins();
    };

    // A host without the plug-in it was configured with would look healthy
    // while doing nothing of what is expected from it.
    try
    {
      manager->LoadPlugins(configuration.plugins);
    }
    catch (const ConfigurationError& e)
    {
      LogError("Velkarn cannot run: " + std::string(e.what()));
      stop();
      return 2;
    }
    plugins = manager.get();

    context.GetDispatcher().Post(VelkarnPluginChangeType_VelkarnStarted, VelkarnPluginResourceType_None, "");
    context.GetDispatcher().Flush();
    LogNotice("Velkarn has started");

    int signal = 0;
    while (sigwait(&handledSignals, &signal) != 0 || signal == SIGHUP)
    {
      if (signal == SIGHUP)
      {
        ReopenLog();
      }
    }
    LogNotice(std::string("Stopping Velkarn (") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + ")");
    stop();
    LogNotice("Velkarn has stopped");
    return 0;
  }
  catch (const ConfigurationError& e)
  {
    LogError("Velkarn cannot run: " + std::string(e.what()));
    return 2;
  }
  catch (const HostException& e)
  {
    LogError("Velkarn cannot run: " + e.Describe());
    return 1;
  }
  catch (const std::exception& e)
  {
    LogError(std::string("Velkarn cannot run: ") + e.what());
    return 1;
  }
}
}  // namespace VelkarnHost
