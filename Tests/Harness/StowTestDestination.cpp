/*
 * Runs an httplib HTTP server on its own thread for the lifetime of the object. The constructor
 * registers the single POST handler, binds a free loopback port and waits until the accept loop
 * runs; the destructor stops the server and joins the thread. The handler turns each request into
 * the list of its parts' SOP Instance UIDs and records that list under mutex_ for GetRequests. It
 * then builds the response from the test's script. MakeJsonAnswer, MakeXmlAnswer and AcceptAll
 * build bodies a script can return.
 */
#include "Tests/Harness/StowTestDestination.h"

#include "Tests/Harness/StowBodies.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <httplib.h>
#include <json/value.h>
#include <json/writer.h>

#include <chrono>
#include <stdexcept>

namespace TestHarness
{
namespace
{
// One attribute of the DICOM JSON model: {"vr": vr, "Value": [value]}.
Json::Value MakeElement(const char* vr, const Json::Value& value)
{
  Json::Value element;
  element["vr"] = vr;
  element["Value"].append(value);
  return element;
}

// One attribute of the XML model, with a single Value numbered 1 and the value inserted as it is.
std::string XmlAttribute(const std::string& tag, const std::string& vr, const std::string& value)
{
  return "<DicomAttribute tag=\"" + tag + "\" vr=\"" + vr + "\"><Value number=\"1\">" + value +
         "</Value></DicomAttribute>";
}
}  // namespace

StowTestDestination::StowTestDestination(const Script& script) : script_(script), server_(new httplib::Server)
{
  server_->Post("/dicom-web/studies",
                [this](const httplib::Request& request, httplib::Response& response)
                {
                  // A part that is not DICOM gives "", so the list keeps one entry per part, in
                  // order.
                  std::vector<std::string> uids;
                  for (const std::string& part :
                       SplitMultipartBody(request.body, request.get_header_value("Content-Type")))
                  {
                    uids.push_back(ReadSopInstanceUid(part));
                  }
                  {
                    // Only the record is locked and the script runs outside the lock, so a script
                    // can call GetRequests without a deadlock.
                    std::lock_guard<std::mutex> lock(mutex_);
                    requests_.push_back(uids);
                  }

                  const Answer answer = script_(uids);
                  response.status = answer.status;
                  for (const auto& header : answer.headers)
                  {
                    response.set_header(header.first, header.second);
                  }
                  // With an empty body no content is set, so a status-only answer such as 409 goes
                  // out without a body or the Answer's content type.
                  if (!answer.body.empty())
                  {
                    response.set_content(answer.body, answer.contentType);
                  }
                });

  // The kernel chooses the port; bind_to_any_port returns it, or a negative value when binding
  // fails.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0)
  {
    throw std::runtime_error("cannot bind the STOW-RS test destination");
  }
  // listen_after_bind runs the accept loop on thread_ until stop() is called.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The port already takes connections; the destructor's stop() needs the
  // server running, a state that the library tells only when asked (it
  // becomes true as soon as the thread enters its accept loop).
  while (!server_->is_running())
  {
    std::this_thread::yield();
  }
}

StowTestDestination::~StowTestDestination()
{
  // stop() ends the accept loop so listen_after_bind returns; only after that can join finish.
  server_->stop();
  thread_.join();
}

std::string StowTestDestination::GetRoot() const
{
  return "http://127.0.0.1:" + std::to_string(port_) + "/dicom-web";
}

std::vector<std::vector<std::string>> StowTestDestination::GetRequests() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so the caller can read it while more requests arrive.
  return requests_;
}

std::string StowTestDestination::MakeJsonAnswer(const std::vector<std::string>& referenced,
                                                const std::vector<Failure>& failed)
{
  Json::Value answer(Json::objectValue);
  // Each sequence is written only when it has items, so two empty lists give "{}". Example:
  // referenced {"1.2.3"} gives a 00081199 sequence with one item holding the fixed class UID and
  // "1.2.3".
  if (!referenced.empty())
  {
    answer["00081199"]["vr"] = "SQ";
    for (const std::string& uid : referenced)
    {
      Json::Value item;
      item["00081150"] = MakeElement("UI", "1.2.840.10008.5.1.4.1.1.7");
      item["00081155"] = MakeElement("UI", uid);
      answer["00081199"]["Value"].append(item);
    }
  }
  if (!failed.empty())
  {
    answer["00081198"]["vr"] = "SQ";
    for (const Failure& failure : failed)
    {
      Json::Value item;
      item["00081155"] = MakeElement("UI", failure.first);
      item["00081197"] = MakeElement("US", failure.second);
      answer["00081198"]["Value"].append(item);
    }
  }
  return Json::writeString(Json::StreamWriterBuilder(), answer);
}

std::string StowTestDestination::MakeXmlAnswer(const std::vector<std::string>& referenced,
                                               const std::vector<Failure>& failed)
{
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<NativeDicomModel xmlns=\"urn:example:native-dicom\">";
  // Unlike the JSON form, both sequences are always written, left empty when they have no items;
  // items are numbered from 1.
  xml += "<DicomAttribute tag=\"00081199\" vr=\"SQ\" keyword=\"ReferencedSOPSequence\">";
  for (size_t i = 0; i < referenced.size(); i++)
  {
    xml += "<Item number=\"" + std::to_string(i + 1) + "\">" + XmlAttribute("00081155", "UI", referenced[i]) +
           "</Item>";
  }
  xml += "</DicomAttribute>";
  xml += "<DicomAttribute tag=\"00081198\" vr=\"SQ\" keyword=\"FailedSOPSequence\">";
  for (size_t i = 0; i < failed.size(); i++)
  {
    xml += "<Item number=\"" + std::to_string(i + 1) + "\">" +
           XmlAttribute("00081155", "UI", failed[i].first) +
           XmlAttribute("00081197", "US", std::to_string(failed[i].second)) + "</Item>";
  }
  return xml + "</DicomAttribute></NativeDicomModel>";
}

StowTestDestination::Answer StowTestDestination::AcceptAll(const std::vector<std::string>& sopInstanceUids)
{
  Answer answer;
  // Status 200 and application/dicom+json come from Answer's defaults. Every UID is listed as
  // stored, including "" for a part that is not DICOM.
  answer.body = MakeJsonAnswer(sopInstanceUids, {});
  return answer;
}
}  // namespace TestHarness
