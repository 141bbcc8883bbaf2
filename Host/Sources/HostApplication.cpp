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
    LogInfo("SIGHUP: the log goes to standard error, there is nothing to reopen");
    return;
  }
  std::string error;
  if (ReopenLogFile(error))
  {
    LogInfo("SIGHUP: the log file was reopened");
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

void AnswerUnauthorized(RestAnswer& answer)
{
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

void AnswerHostRefusal(const RestRequest& request, RestAnswer& answer)
{
  auto host = request.headers.find("host");
  LogWarning(std::string("Refused a request for host ") +
             (host != request.headers.end() ? host->second : "") +
             ", which is neither loopback nor listed in \"HttpAllowedHosts\"");
  AnswerForbidden("This server does not answer to the host name of the request (see \"HttpAllowedHosts\")",
                  answer);
}

void AnswerCrossSiteRefusal(const RestRequest& request, RestAnswer& answer)
{
  auto origin = request.headers.find("origin");
  LogWarning(std::string("Refused a cross-site ") + MethodToString(request.method) + " " + request.uri +
             (origin != request.headers.end() ? " from " + origin->second : std::string()));
  AnswerForbidden("Requests from another site cannot change anything on this server", answer);
}

// A viewer may read (GET, and HEAD, which reaches handlers as a GET).
bool IsAllowed(UserRole role, const RestRequest& request)
{
  return role == UserRole_Administrator || request.method == VelkarnPluginHttpMethod_Get;
}

void AnswerViewerRefusal(const RestRequest& request, RestAnswer& answer)
{
  LogInfo("Refused " + std::string(MethodToString(request.method)) + " " + CutLogValue(request.uri) +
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
    ServerContext context(configuration.storageDirectory,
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
      dicomWeb = std::make_unique<DicomWebModule>(context, configuration.dicomWebRoot);
    }

    std::unique_ptr<RestDispatcher> dispatcher;
    OutgoingHttpSettings httpSettings;
    httpSettings.caCertificates = configuration.httpsCaCertificates;
    httpSettings.defaultTimeoutSeconds = configuration.httpTimeout;
    httpSettings.connectTo = configuration.httpConnectTo;
    httpSettings.proxy = configuration.httpProxy;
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
    HttpServer server(
        serverSettings,
        [&](const RestRequest& head, RestAnswer& refusal)
        {
          // Credentials stop DNS rebinding by themselves: the page does not
          // know them, and a browser does not send them to another name.
          if (!authenticate && hostFilter.IsRefused(head))
          {
            AnswerHostRefusal(head, refusal);
            return false;
          }
          // Before the credentials: a browser adds the ones it remembers to a
          // forged request as well.
          if (crossSiteFilter.IsRefused(head))
          {
            AnswerCrossSiteRefusal(head, refusal);
            return false;
          }
          if (!authenticate || IsHealthCheck(head))
          {
            return true;
          }
          UserRole role = UserRole_Viewer;
          auto authorization = head.headers.find("authorization");
          if (authorization == head.headers.end() || !authenticator.IsAuthorized(authorization->second, role))
          {
            AnswerUnauthorized(refusal);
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
    LogInfo(std::string(configuration.sslEnabled ? "HTTPS" : "HTTP") + " server listening on " +
            configuration.httpBindAddress + ":" + std::to_string(port));

    // Stops what was started, in the order that lets plug-ins finish their
    // work: no new request, "host stopped", then their finalize entry points.
    auto stop = [&]()
    {
      server.Stop();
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
    LogInfo("Velkarn has started");

    int signal = 0;
    while (sigwait(&handledSignals, &signal) != 0 || signal == SIGHUP)
    {
      if (signal == SIGHUP)
      {
        ReopenLog();
      }
    }
    LogInfo(std::string("Stopping Velkarn (") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + ")");
    stop();
    LogInfo("Velkarn has stopped");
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
