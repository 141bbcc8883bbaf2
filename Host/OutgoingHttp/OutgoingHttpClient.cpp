#include "Host/OutgoingHttp/OutgoingHttpClient.h"

#include "Host/Logging/HostLog.h"
#include "Host/OutgoingHttp/CurlHandlePool.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>

namespace VelkarnHost
{
namespace
{
std::once_flag curlGlobalInit_;

// Handles kept idle between requests: as many as requests usually run at once
// (the plug-ins' workers and the host's own calls).
constexpr size_t MAXIMUM_IDLE_HANDLES = 8;
// Connections each handle keeps open, and how long an unused one stays open:
// long enough for the next batch, short enough that a destination never
// sees a connection held for nothing.
constexpr long MAXIMUM_CONNECTIONS_PER_HANDLE = 4;
constexpr long MAXIMUM_IDLE_CONNECTION_SECONDS = 60;

struct CurlListDeleter
{
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// Hands a session back to the pool when a request ends, on every path.
class BorrowedSession
{
public:
  explicit BorrowedSession(CurlHandlePool& pool) : pool_(pool), session_(pool.Take()) {}
  ~BorrowedSession() { pool_.Give(std::move(session_)); }

  BorrowedSession(const BorrowedSession&) = delete;
  BorrowedSession& operator=(const BorrowedSession&) = delete;

  CurlSession* Get() const { return session_.get(); }

private:
  CurlHandlePool& pool_;
  std::unique_ptr<CurlSession> session_;
};

// Attaches the easy handle to its multi handle for one request.
class AttachedHandle
{
public:
  explicit AttachedHandle(CurlSession& session)
      : session_(session),
        attached_(curl_multi_add_handle(session.multi.get(), session.easy.get()) == CURLM_OK)
  {
  }
  ~AttachedHandle()
  {
    if (attached_)
    {
      curl_multi_remove_handle(session_.multi.get(), session_.easy.get());
    }
  }

  AttachedHandle(const AttachedHandle&) = delete;
  AttachedHandle& operator=(const AttachedHandle&) = delete;

  bool IsAttached() const { return attached_; }

private:
  CurlSession& session_;
  const bool attached_;
};

// The longest wait on the sockets between two looks at the cancellation.
constexpr int CANCELLATION_CHECK_MILLISECONDS = 50;

// Runs the request of the session's easy handle to its end, asking
// "isCancelled" between waits of at most CANCELLATION_CHECK_MILLISECONDS;
// gives libcurl's result, or CURLE_ABORTED_BY_CALLBACK once cancelled (the
// connection is then closed when the handle is detached).
CURLcode Run(CurlSession& session, const std::function<bool()>& isCancelled)
{
  const AttachedHandle attached(session);
  if (!attached.IsAttached())
  {
    return CURLE_OUT_OF_MEMORY;
  }

  CURLM* multi = session.multi.get();
  for (;;)
  {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK)
    {
      return CURLE_OUT_OF_MEMORY;  // libcurl's multi calls fail only so
    }
    if (running == 0)
    {
      break;
    }
    if (isCancelled())
    {
      return CURLE_ABORTED_BY_CALLBACK;
    }
    if (curl_multi_poll(multi, nullptr, 0, CANCELLATION_CHECK_MILLISECONDS, nullptr) != CURLM_OK)
    {
      return CURLE_OUT_OF_MEMORY;
    }
  }

  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left))
  {
    if (message->msg == CURLMSG_DONE && message->easy_handle == session.easy.get())
    {
      return message->data.result;
    }
  }
  return CURLE_GOT_NOTHING;
}

// Appends to a list; on allocation failure the whole list is kept as it was.
bool Append(CurlList& list, const std::string& item)
{
  curl_slist* extended = curl_slist_append(list.get(), item.c_str());
  if (extended == nullptr)
  {
    return false;
  }
  list.release();
  list.reset(extended);
  return true;
}

// The answer's body as it arrives, up to a limit: past it the transfer is
// stopped and what came is let go, so that a destination cannot make the host
// hold more than the limit, whatever it announces or streams.
struct AnswerBody
{
  std::string* body = nullptr;
  uint64_t maximumSize = 0;
  bool tooLarge = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* userData)
{
  auto& answer = *static_cast<AnswerBody*>(userData);
  const size_t received = size * count;
  if (received > answer.maximumSize - answer.body->size())
  {
    answer.tooLarge = true;
    std::string().swap(*answer.body);
    return CURL_WRITEFUNC_ERROR;  // anything but "received" stops the transfer
  }
  answer.body->append(data, received);
  return received;
}

std::string Trim(const std::string& text)
{
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos)
  {
    return "";
  }
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Header lines arrive one per call; a status line starts a new answer (after
// "100 Continue" or an authentication round), so the headers gathered so far
// are dropped.
size_t WriteHeader(char* data, size_t size, size_t count, void* userData)
{
  auto& headers = *static_cast<std::map<std::string, std::string>*>(userData);
  const std::string line(data, size * count);
  if (line.compare(0, 5, "HTTP/") == 0)
  {
    headers.clear();
  }
  else
  {
    const size_t colon = line.find(':');
    if (colon != std::string::npos && colon > 0)
    {
      headers[Trim(line.substr(0, colon))] = Trim(line.substr(colon + 1));
    }
  }
  return size * count;
}

// OpenSSL's verification results (X509_V_ERR_...): "unspecified", and a
// certificate that names another host when OpenSSL itself checks the name.
constexpr long X509_UNSPECIFIED = 1;
constexpr long X509_HOSTNAME_MISMATCH = 62;

// What the administrator can act on, from libcurl's code. "proxied": the
// connection goes to the configured proxy, so a refused connection is the
// proxy's.
VelkarnPluginHttpFailure ClassifyTransportFailure(CURL* handle, CURLcode result, bool proxied)
{
  switch (result)
  {
    case CURLE_COULDNT_RESOLVE_HOST:
      return VelkarnPluginHttpFailure_NameNotResolved;

    case CURLE_COULDNT_RESOLVE_PROXY:
      return VelkarnPluginHttpFailure_ProxyFailed;

    case CURLE_COULDNT_CONNECT:
    {
      if (proxied)
      {
        return VelkarnPluginHttpFailure_ProxyFailed;
      }
      // Also an unreachable network or host: only a refusal is called one.
      long osError = 0;
      curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osError);
      return osError == ECONNREFUSED ? VelkarnPluginHttpFailure_ConnectionRefused
                                     : VelkarnPluginHttpFailure_Other;
    }

    case CURLE_OPERATION_TIMEDOUT:
      return VelkarnPluginHttpFailure_TimedOut;

    case CURLE_PEER_FAILED_VERIFICATION:
    {
      // A chain that is not trusted leaves OpenSSL's reason (an X509_V_ERR_
      // code above 1). libcurl checks the name itself after the chain, and
      // before it records the chain's result, which then stays at the
      // "unspecified" (1) it starts with, or at OK.
      long verification = 0;
      curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &verification);
      return verification <= X509_UNSPECIFIED || verification == X509_HOSTNAME_MISMATCH
                 ? VelkarnPluginHttpFailure_CertificateNameMismatch
                 : VelkarnPluginHttpFailure_CertificateUntrusted;
    }

    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
      return VelkarnPluginHttpFailure_SecureConnectionFailed;

    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return VelkarnPluginHttpFailure_ConnectionLost;

    default:
      return VelkarnPluginHttpFailure_Other;
  }
}

const char* MethodName(VelkarnPluginHttpMethod method)
{
  switch (method)
  {
    case VelkarnPluginHttpMethod_Get:
      return "GET";
    case VelkarnPluginHttpMethod_Post:
      return "POST";
    case VelkarnPluginHttpMethod_Put:
      return "PUT";
    case VelkarnPluginHttpMethod_Delete:
      return "DELETE";
    default:
      return nullptr;
  }
}
}  // namespace

std::string HideUrlCredentials(const std::string& url)
{
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos)
  {
    return url;
  }
  const size_t start = scheme + 3;
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string::npos)
  {
    return url;
  }
  return url.substr(0, start) + "***" + url.substr(start + at);
}

struct OutgoingHttpClient::SharedState
{
  CurlHandlePool handles{MAXIMUM_IDLE_HANDLES, MAXIMUM_CONNECTIONS_PER_HANDLE};
  std::atomic<bool> stopping{false};
};

OutgoingHttpClient::OutgoingHttpClient(const OutgoingHttpSettings& settings)
    : settings_(settings), shared_(std::make_shared<SharedState>())
{
  std::call_once(curlGlobalInit_, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void OutgoingHttpClient::CancelAll()
{
  shared_->stopping = true;
}

VelkarnPluginErrorCode OutgoingHttpClient::Perform(const _VelkarnPluginCallRemoteHttp& request,
                                                   OutgoingHttpAnswer& answer,
                                                   const std::function<bool()>& isCancelled) const
{
  answer = OutgoingHttpAnswer();

  const std::string url = (request.url != nullptr ? request.url : "");
  const std::string loggedUrl = HideUrlCredentials(url);
  const char* method = MethodName(request.method);
  if (url.empty() || method == nullptr)
  {
    LogError("Outgoing HTTP request with a bad URL or method: \"" + loggedUrl + "\"");
    return VelkarnPluginErrorCode_ParameterOutOfRange;
  }
  if (request.headersCount > 0 && (request.headersKeys == nullptr || request.headersValues == nullptr))
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  if (request.bodySize > 0 && request.body == nullptr)
  {
    return VelkarnPluginErrorCode_NullPointer;
  }
  if (request.pkcs11)
  {
    LogError("Outgoing HTTP request to " + loggedUrl +
             ": PKCS#11 client certificates are not supported by this host");
    return VelkarnPluginErrorCode_NotImplemented;
  }

  // Declared before the handle, which points at them until it goes back to
  // the pool (where its options are reset).
  CurlList headers;
  CurlList connectTo;
  char errorText[CURL_ERROR_SIZE] = {0};
  AnswerBody answerBody;
  answerBody.body = &answer.body;
  answerBody.maximumSize = settings_.maximumAnswerSize;
  const BorrowedSession borrowed(shared_->handles);
  CurlSession* session = borrowed.Get();
  if (session == nullptr)
  {
    return VelkarnPluginErrorCode_NotEnoughMemory;
  }
  CURL* handle = session->easy.get();

  for (uint32_t i = 0; i < request.headersCount; i++)
  {
    const std::string name = request.headersKeys[i] != nullptr ? request.headersKeys[i] : "";
    const std::string value = request.headersValues[i] != nullptr ? request.headersValues[i] : "";
    if (name.empty())
    {
      continue;
    }
    // "Name:" with nothing after the colon makes libcurl drop its own header.
    if (!Append(headers, value.empty() ? name + ":" : name + ": " + value))
    {
      return VelkarnPluginErrorCode_NotEnoughMemory;
    }
  }

  for (const auto& entry : settings_.connectTo)
  {
    if (!Append(connectTo, entry.first + ":" + entry.second))
    {
      return VelkarnPluginErrorCode_NotEnoughMemory;
    }
  }

  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answerBody);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, WriteHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &answer.headers);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN, MAXIMUM_IDLE_CONNECTION_SECONDS);
  curl_easy_setopt(
      handle, CURLOPT_TIMEOUT,
      static_cast<long>(request.timeout != 0 ? request.timeout : settings_.defaultTimeoutSeconds));
  if (!settings_.caCertificates.empty())
  {
    curl_easy_setopt(handle, CURLOPT_CAINFO, settings_.caCertificates.c_str());
  }
  if (!settings_.proxy.empty())
  {
    curl_easy_setopt(handle, CURLOPT_PROXY, settings_.proxy.c_str());
  }
  if (connectTo)
  {
    curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connectTo.get());
  }
  if (headers)
  {
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  }
  if (request.username != nullptr)
  {
    curl_easy_setopt(handle, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(handle, CURLOPT_USERNAME, request.username);
    curl_easy_setopt(handle, CURLOPT_PASSWORD, request.password != nullptr ? request.password : "");
  }
  if (request.certificateFile != nullptr)
  {
    curl_easy_setopt(handle, CURLOPT_SSLCERT, request.certificateFile);
    if (request.certificateKeyFile != nullptr && request.certificateKeyFile[0] != '\0')
    {
      curl_easy_setopt(handle, CURLOPT_SSLKEY, request.certificateKeyFile);
    }
    if (request.certificateKeyPassword != nullptr && request.certificateKeyPassword[0] != '\0')
    {
      curl_easy_setopt(handle, CURLOPT_KEYPASSWD, request.certificateKeyPassword);
    }
  }

  static const char emptyBody[] = "";
  const char* body = request.bodySize > 0 ? static_cast<const char*>(request.body) : emptyBody;
  switch (request.method)
  {
    case VelkarnPluginHttpMethod_Get:
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
      break;
    case VelkarnPluginHttpMethod_Delete:
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
    default:
      // POST and PUT: the body is sent as given; PUT only renames the method.
      curl_easy_setopt(handle, CURLOPT_POST, 1L);
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.bodySize));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body);
      if (request.method == VelkarnPluginHttpMethod_Put)
      {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
      }
      break;
  }

  const std::atomic<bool>& stopping = shared_->stopping;
  const CURLcode result =
      Run(*session, [&stopping, &isCancelled] { return stopping.load() || (isCancelled && isCancelled()); });
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  answer.status = static_cast<uint16_t>(status);

  if (result == CURLE_ABORTED_BY_CALLBACK)
  {
    answer.status = 0;
    answer.transportFailure = VelkarnPluginHttpFailure_Cancelled;
    LogWarning(std::string("HTTP ") + method + " " + loggedUrl + " cancelled" +
               (stopping ? " (the host is stopping)" : ""));
    return VelkarnPluginErrorCode_CanceledJob;
  }
  if (answerBody.tooLarge)
  {
    answer.transportFailure = VelkarnPluginHttpFailure_AnswerTooLarge;
    LogError(std::string("HTTP ") + method + " " + loggedUrl + " failed: the answer exceeds " +
             std::to_string(settings_.maximumAnswerSize) + " bytes (HttpMaximumAnswerSize)");
    return VelkarnPluginErrorCode_NetworkProtocol;
  }
  if (result != CURLE_OK)
  {
    answer.transportFailure = ClassifyTransportFailure(handle, result, !settings_.proxy.empty());
    LogError(std::string("HTTP ") + method + " " + loggedUrl +
             " failed: " + (errorText[0] != '\0' ? errorText : curl_easy_strerror(result)));
    return result == CURLE_OPERATION_TIMEDOUT ? VelkarnPluginErrorCode_Timeout
                                              : VelkarnPluginErrorCode_NetworkProtocol;
  }
  if (status < 200 || status >= 300)
  {
    LogError(std::string("HTTP ") + method + " " + loggedUrl + " answered with status " +
             std::to_string(status));
    return status == 401 ? VelkarnPluginErrorCode_Unauthorized : VelkarnPluginErrorCode_NetworkProtocol;
  }
  return VelkarnPluginErrorCode_Success;
}
}  // namespace VelkarnHost
