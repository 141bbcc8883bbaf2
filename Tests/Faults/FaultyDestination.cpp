/*
 * Runs a loopback HTTPS server that either forwards each request to a plain-HTTP sink or fails in
 * the way the current mode says. Every GET, POST, PUT and DELETE goes to Handle. Handle counts the
 * request, records it, and then either answers by itself or calls Forward, which rewrites the path
 * and replays the call on the sink. SetMode can stop and restart the server; the restarted server
 * binds the port that was picked the first time. Two mutexes are used: serverMutex_ guards the
 * server's lifetime, and mutex_ guards the received list and the stopping flag that wakes delayed
 * handlers.
 */
#include "Tests/Faults/FaultyDestination.h"

#include "Tests/Harness/StowBodies.h"

#include <httplib.h>
#include <json/json.h>

#include <sys/socket.h>

#include <chrono>
#include <stdexcept>

namespace ZenbarFaults
{
namespace
{
// An answer cut short: the JSON that both DICOMweb and peer clients expect,
// stopped in the middle of a member.
const char* const TRUNCATED_JSON = "{\"00081199\": {\"vr\": \"SQ\", \"Value\": [{\"ID\": \"";

// DICOM JSON of a refused STOW-RS request: every part in the Failed SOP
// Sequence with the reason "Processing failure" (0x0110).
std::string MakeFailedSopAnswer(const std::string& body, const std::string& contentType)
{
  // Holds one item per multipart part, so an empty or unparsable body yields an empty array.
  Json::Value failed(Json::arrayValue);
  for (const std::string& part : TestHarness::SplitMultipartBody(body, contentType))
  {
    Json::Value item(Json::objectValue);
    item["00081155"]["vr"] = "UI";
    // The UID is read from each part's own DICOM data, so the answer names exactly the instances
    // that were sent.
    item["00081155"]["Value"].append(TestHarness::ReadSopInstanceUid(part));
    item["00081197"]["vr"] = "US";
    item["00081197"]["Value"].append(0x0110);
    failed.append(item);
  }
  Json::Value answer(Json::objectValue);
  answer["00081198"]["vr"] = "SQ";
  answer["00081198"]["Value"] = failed;
  // The default StreamWriterBuilder writes indented JSON, which clients parse the same as compact
  // JSON.
  return Json::writeString(Json::StreamWriterBuilder(), answer);
}
}  // namespace

// Gives the printable name of a mode, for test messages.
const char* DescribeFaultMode(FaultMode mode)
{
  switch (mode)
  {
    case FaultMode_Healthy:
      return "Healthy";
    case FaultMode_RefuseConnections:
      return "RefuseConnections";
    case FaultMode_CloseMidBody:
      return "CloseMidBody";
    case FaultMode_ServerError:
      return "ServerError";
    case FaultMode_Conflict:
      return "Conflict";
    case FaultMode_Slow:
      return "Slow";
    case FaultMode_MalformedJson:
      return "MalformedJson";
    case FaultMode_Redirect:
      return "Redirect";
  }
  // Reached only for a value outside the enumerators, since every enumerator has its own case.
  return "?";
}

// Holding serverMutex_ here keeps StartListening's rule that it runs under that mutex; on failure
// the exception leaves the constructor.
FaultyDestination::FaultyDestination(const Settings& settings) : settings_(settings)
{
  std::lock_guard<std::mutex> lock(serverMutex_);
  StartListening();
}

FaultyDestination::~FaultyDestination()
{
  std::lock_guard<std::mutex> lock(serverMutex_);
  // Wakes delayed handlers and joins the listening thread before the members are destroyed.
  StopListening();
}

void FaultyDestination::StartListening()
{
  // Called with serverMutex_ held. Builds a fresh server on each call, because a stopped server is
  // discarded in StopListening.
  auto server = std::make_unique<httplib::SSLServer>(settings_.certificateFile.c_str(),
                                                     settings_.privateKeyFile.c_str());
  // is_valid is false when the certificate or key cannot be loaded.
  if (!server->is_valid())
  {
    throw std::runtime_error("the faulty destination cannot use its certificate");
  }
  // Up to eight requests are handled at once, so several slow requests can wait side by side.
  server->new_task_queue = [] { return new httplib::ThreadPool(8); };
  server->set_socket_options(
      [](int socket)
      {
        const int yes = 1;
        // SO_REUSEADDR lets the port be bound again while earlier connections on it are still
        // closing.
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
      });
  auto handler = [this](const httplib::Request& request, httplib::Response& response)
  { Handle(request, response); };
  // Bodies go through a content reader: the library's own reading refuses
  // form-encoded bodies above 8 KiB, the type libcurl gives to the peer
  // uploads, which have no Content-Type.
  auto withBody = [this](const httplib::Request& request, httplib::Response& response,
                         const httplib::ContentReader& reader)
  {
    httplib::Request copy = request;
    reader(
        [&copy](const char* data, size_t size)
        {
          copy.body.append(data, size);
          return true;
        });
    Handle(copy, response);
  };
  // The ".*" pattern catches every path; unknown prefixes are refused later in Forward.
  server->Get(".*", handler);
  server->Post(".*", withBody);
  server->Put(".*", withBody);
  server->Delete(".*", handler);

  if (port_ == 0)
  {
    // The first bind takes any free loopback port, and later restarts reuse it, so GetPort stays
    // the same across modes.
    const int port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0)
    {
      throw std::runtime_error("the faulty destination cannot listen");
    }
    port_ = static_cast<uint16_t>(port);
  }
  else
  {
    // The port was ours a moment ago; a connection closing may hold it briefly.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Retries every 50 ms for up to 5 s, about 100 attempts, before giving up.
    while (!server->bind_to_port("127.0.0.1", port_))
    {
      if (std::chrono::steady_clock::now() >= deadline)
      {
        throw std::runtime_error("the faulty destination cannot listen again on " + std::to_string(port_));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // server_ is set only after a successful bind, so a throw leaves server_ null and a later
  // SetMode tries again.
  server_ = std::move(server);
  // The thread reads server_, so it starts only after the move above.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

// Called with serverMutex_ held; does nothing when nothing listens.
void FaultyDestination::StopListening()
{
  if (!server_)
  {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before stop() so that handlers waiting in WaitOrStop return at once; otherwise join
    // could wait for the whole slow delay.
    stopping_ = true;
  }
  stopped_.notify_all();
  server_->stop();
  thread_.join();
  server_.reset();
  std::lock_guard<std::mutex> lock(mutex_);
  // Cleared so that slow requests after a restart wait their full delay again.
  stopping_ = false;
}

void FaultyDestination::SetMode(FaultMode mode)
{
  std::lock_guard<std::mutex> lock(serverMutex_);
  mode_ = mode;
  // Stopping on each switch to RefuseConnections and starting on any other mode while stopped
  // keeps the socket open exactly when the mode is not RefuseConnections.
  if (mode == FaultMode_RefuseConnections)
  {
    StopListening();
  }
  else if (!server_)
  {
    StartListening();
  }
}

std::vector<ReceivedRequest> FaultyDestination::GetReceivedRequests() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

bool FaultyDestination::WaitOrStop(int milliseconds)
{
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate guards against spurious wakeups. The result is stopping_ at the end of the wait:
  // false after a full timeout, true when StopListening woke it.
  return stopped_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopping_; });
}

bool FaultyDestination::Forward(const httplib::Request& request, httplib::Response& response)
{
  std::string path;
  for (const auto& rewrite : settings_.pathRewrites)
  {
    // The first matching prefix wins. For example, with {"/api/dicom-web/", "/dicom-web/"},
    // "/api/dicom-web/studies" becomes "/dicom-web/studies".
    if (request.path.compare(0, rewrite.first.size(), rewrite.first) == 0)
    {
      path = rewrite.second + request.path.substr(rewrite.first.size());
      break;
    }
  }
  if (path.empty())
  {
    // A path that no rewrite matches is never sent to the sink.
    response.status = 404;
    return false;
  }
  if (!request.params.empty())
  {
    // The parsed query parameters are encoded again, because request.path does not carry the query
    // string.
    path += "?" + httplib::detail::params_to_query_str(request.params);
  }

  httplib::Client sink("127.0.0.1", settings_.sinkPort);
  sink.set_read_timeout(30, 0);
  // Only Accept is passed on; Authorization and other request headers do not reach the sink.
  httplib::Headers headers;
  if (request.has_header("Accept"))
  {
    headers.emplace("Accept", request.get_header_value("Accept"));
  }
  const std::string contentType = request.get_header_value("Content-Type");
  // Starts as an error result, so a method that is not handled would count as no answer.
  httplib::Result result(nullptr, httplib::Error::Unknown);
  if (request.method == "GET")
  {
    result = sink.Get(path.c_str(), headers);
  }
  else if (request.method == "POST")
  {
    result = sink.Post(path.c_str(), headers, request.body, contentType.c_str());
  }
  else if (request.method == "PUT")
  {
    result = sink.Put(path.c_str(), headers, request.body, contentType.c_str());
  }
  else
  {
    // DELETE is the only other method registered with the server.
    result = sink.Delete(path.c_str(), headers);
  }
  if (!result)
  {
    // A failed connection or a read past the 30 s timeout becomes a 502.
    response.status = 502;
    return false;
  }
  // The sink's status, body and Content-Type are copied as they are, so the caller sees the sink's
  // answer.
  response.status = result->status;
  response.set_content(result->body, result->get_header_value("Content-Type").c_str());
  return true;
}

void FaultyDestination::Handle(const httplib::Request& request, httplib::Response& response)
{
  // Counted before any delay or forwarding, so tests can see that a request arrived while it is
  // still waiting.
  started_++;
  // The mode is read once, so the recorded mode and the behaviour match even if SetMode runs
  // meanwhile.
  const FaultMode mode = mode_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back({request.method, request.path, request.get_header_value("Authorization"), mode});
  }

  switch (mode)
  {
    case FaultMode_ServerError:
      response.status = 500;
      response.set_content("{\"Message\": \"The destination failed\"}", "application/json");
      return;

    case FaultMode_Conflict:
      response.status = 409;
      response.set_content(MakeFailedSopAnswer(request.body, request.get_header_value("Content-Type")),
                           "application/dicom+json");
      return;

    case FaultMode_Redirect:
      response.status = 307;
      response.set_header("Location", settings_.redirectTarget + request.path);
      return;

    case FaultMode_Slow:
      if (WaitOrStop(settings_.slowDelayMilliseconds))
      {
        // The destination is stopping, so the request ends without reaching the sink.
        response.status = 503;
        return;
      }
      Forward(request, response);
      return;

    case FaultMode_MalformedJson:
      // Only a request the sink accepted is turned into a truncated 200; a 404 or 502 from Forward
      // is kept as it is.
      if (Forward(request, response))
      {
        response.status = 200;
        response.set_content(TRUNCATED_JSON, "application/json");
      }
      return;

    case FaultMode_CloseMidBody:
    {
      if (!Forward(request, response))
      {
        return;
      }
      // Announces more than it sends, then gives up: the connection closes
      // with the body half-written.
      const std::string half = response.body.substr(0, response.body.size() / 2);
      const std::string contentType = response.get_header_value("Content-Type");
      // For example, a 1000-byte answer gives a 500-byte half and 2024 announced bytes, which
      // leaves the client short.
      const size_t announced = response.body.size() + 1024;
      response.body.clear();
      response.set_content_provider(announced, contentType.empty() ? "application/json" : contentType.c_str(),
                                    [half](size_t offset, size_t, httplib::DataSink& sink)
                                    {
                                      if (offset == 0 && !half.empty())
                                      {
                                        sink.write(half.data(), half.size());
                                      }
                                      // Returning false ends the provider after the first chunk,
                                      // so the library drops the connection.
                                      return false;
                                    });
      return;
    }

    default:
      // Healthy, and a request racing a switch to RefuseConnections, are forwarded unchanged.
      Forward(request, response);
      return;
  }
}
}  // namespace ZenbarFaults
