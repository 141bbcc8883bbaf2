/*
 * Runs a loopback HTTPS server that accepts STOW-RS posts and refuses one chosen SOP Instance UID.
 * Each multipart part is posted on its own to a plain-HTTP sink. Parts that reach the sink are
 * acknowledged, and the refused part and any part the sink rejects are reported as failed. The
 * part count of every request is recorded under mutex_ for GetRequestSizes.
 */
#include "Tests/Faults/RefusingStowDestination.h"

#include "Tests/Harness/StowBodies.h"

#include <httplib.h>
#include <json/json.h>

#include <stdexcept>

namespace ZenbarFaults
{
namespace
{
// Builds an item that names one SOP Instance UID; failed items later get a reason added to it.
Json::Value ReferencedItem(const std::string& uid)
{
  Json::Value item(Json::objectValue);
  item["00081155"]["vr"] = "UI";
  item["00081155"]["Value"].append(uid);
  return item;
}
}  // namespace

RefusingStowDestination::RefusingStowDestination(const std::string& certificateFile,
                                                 const std::string& privateKeyFile, uint16_t sinkPort,
                                                 const std::string& refusedSopInstanceUid)
    : sinkPort_(sinkPort), refused_(refusedSopInstanceUid)
{
  server_ = std::make_unique<httplib::SSLServer>(certificateFile.c_str(), privateKeyFile.c_str());
  if (!server_->is_valid())
  {
    throw std::runtime_error("the refusing destination cannot use its certificate");
  }

  // The body is read here: the library refuses some large bodies on its own.
  server_->Post(".*",
                [this](const httplib::Request& request, httplib::Response& response,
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
                });

  // Binds before the thread starts, so GetPort is valid once the constructor returns.
  const int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0)
  {
    throw std::runtime_error("the refusing destination cannot listen");
  }
  port_ = static_cast<uint16_t>(port);
  // The socket listens from the bind on: connections wait for the loop.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

RefusingStowDestination::~RefusingStowDestination()
{
  server_->stop();
  // joinable is checked because the thread may not have been started.
  if (thread_.joinable())
  {
    thread_.join();
  }
}

std::vector<size_t> RefusingStowDestination::GetRequestSizes() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return requestSizes_;
}

void RefusingStowDestination::Handle(const httplib::Request& request, httplib::Response& response)
{
  // Only paths ending in "/studies" are accepted; a path shorter than eight characters cannot
  // match and gets 404.
  if (request.path.size() < 8 || request.path.compare(request.path.size() - 8, 8, "/studies") != 0)
  {
    response.status = 404;
    return;
  }

  const std::vector<std::string> parts =
      TestHarness::SplitMultipartBody(request.body, request.get_header_value("Content-Type"));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before storing, so a request is counted even when all of its parts fail.
    requestSizes_.push_back(parts.size());
  }

  Json::Value referenced(Json::arrayValue);
  Json::Value failed(Json::arrayValue);
  httplib::Client sink("127.0.0.1", sinkPort_);

  for (const std::string& part : parts)
  {
    const std::string uid = TestHarness::ReadSopInstanceUid(part);
    bool stored = false;
    // The refused part never reaches the sink.
    if (uid != refused_)
    {
      const httplib::Result result = sink.Post("/instances", part, "application/dicom");
      // A sink error or any status other than 200 also puts the part in the failed list.
      stored = result && result->status == 200;
    }

    if (stored)
    {
      referenced.append(ReferencedItem(uid));
    }
    else
    {
      Json::Value item = ReferencedItem(uid);
      item["00081197"]["vr"] = "US";
      item["00081197"]["Value"].append(0x0110);
      failed.append(item);
    }
  }

  Json::Value answer(Json::objectValue);
  answer["00081199"]["vr"] = "SQ";
  answer["00081199"]["Value"] = referenced;
  // The failed sequence appears only when a part failed. For example, four parts with one refused
  // give three referenced items, one failed item and status 202.
  if (!failed.empty())
  {
    answer["00081198"]["vr"] = "SQ";
    answer["00081198"]["Value"] = failed;
  }
  response.status = failed.empty() ? 200 : 202;
  response.set_content(Json::writeString(Json::StreamWriterBuilder(), answer), "application/dicom+json");
}
}  // namespace ZenbarFaults
