/*
 * Runs an HTTPS server inside the test process and records what clients upload to it, so tests can
 * check bytes, names and acknowledgements end to end. The constructor registers the routes, binds
 * a free loopback port and starts listening on its own thread before returning; the destructor
 * stops and joins that thread. Tests set the answers with Know and the Reject methods before
 * uploading, and read GetReceivedFiles and CountMalformedUploads afterwards. Both upload routes go
 * through the same strict ParseMultipart and append to one shared list under the mutex.
 */
#pragma once

#include "Tests/Harness/TestCertificates.h"

#include <httplib.h>
#include <json/value.h>
#include <json/writer.h>

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// A small stand-in for the Dryx portal, over HTTPS with a test certificate:
// "/api/v1/me", the native upload "/api/v1/instances" (multipart form, files
// named by the client, rejections reported by name) and a STOW-RS receiver
// under "/api/dicom-web". Every request must carry the API key. Handlers run
// on the server's threads; the state is guarded by one mutex.
class FakeDryxPortal
{
public:
  // Appended in arrival order by both upload routes, across all requests.
  struct ReceivedFile
  {
    std::string name;  // the form's file name, or "" for a STOW part
    std::string content;
  };

  // Throws before the listen thread starts if the certificate cannot be loaded or no port can be
  // bound.
  FakeDryxPortal(const TestHarness::TestCertificates& certificates, const std::string& apiKey)
      : server_(certificates.serverCertificate.c_str(), certificates.serverKey.c_str()), apiKey_(apiKey)
  {
    if (!server_.is_valid())
    {
      throw std::runtime_error("cannot start the fake portal with its test certificate");
    }

    // cpp-httplib refuses a form whose closing delimiter is not followed by
    // CRLF, which the standard allows and the client sends: the form is
    // renamed before the body is read, and read here instead.
    server_.set_pre_routing_handler(
        [](const httplib::Request& request, httplib::Response&)
        {
          const std::string contentType = request.get_header_value("Content-Type");
          // 19 is the length of "multipart/form-data", so any parameters after it, such as the
          // boundary, stay in the saved header.
          if (contentType.compare(0, 19, "multipart/form-data") == 0)
          {
            // The handler receives the request as const; the header map is changed in place so
            // that the routing that follows sees the substitute type.
            auto& headers = const_cast<httplib::Request&>(request).headers;
            headers.erase("Content-Type");
            headers.emplace("Content-Type", "application/x-raw-form");
            headers.emplace("X-Form-Content-Type", contentType);
          }
          // Unhandled lets the request go on to the routes below; multipart/related bodies sent to
          // the STOW route keep their header.
          return httplib::Server::HandlerResponse::Unhandled;
        });

    server_.Get("/api/v1/me",
                [this](const httplib::Request& request, httplib::Response& response)
                {
                  // Every route checks the key first; on failure Authorized has already filled in
                  // the 401 answer.
                  if (Authorized(request, response))
                  {
                    Answer(response, R"({"content": {"email": "someone@example.org"}})");
                  }
                });
    server_.Post("/api/v1/instances",
                 [this](const httplib::Request& request, httplib::Response& response)
                 {
                   if (Authorized(request, response))
                   {
                     ServeNativeUpload(request, response);
                   }
                 });
    server_.Get("/api/dicom-web/studies",
                [this](const httplib::Request& request, httplib::Response& response)
                {
                  if (Authorized(request, response))
                  {
                    // Always an empty study list.
                    Answer(response, "[]");
                  }
                });
    server_.Post("/api/dicom-web/studies",
                 [this](const httplib::Request& request, httplib::Response& response)
                 {
                   if (Authorized(request, response))
                   {
                     ServeStow(request, response);
                   }
                 });

    // bind_to_any_port picks a free port, which GetPort hands to tests for their connect-to
    // mapping.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
    {
      throw std::runtime_error("cannot bind the fake portal");
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits until the listen thread is serving, so a request sent right after construction is not
    // refused.
    while (!server_.is_running())
    {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  ~FakeDryxPortal()
  {
    // stop ends listen_after_bind so that the join returns.
    server_.stop();
    thread_.join();
  }

  int GetPort() const { return port_; }

  // The SOP Instance UID under which the STOW receiver acknowledges a file.
  void Know(const std::string& content, const std::string& sopInstanceUid)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keyed by the file's bytes; a second Know for the same content replaces the UID.
    known_[content] = sopInstanceUid;
  }

  // The native upload reports a file with this content as rejected.
  void RejectAsBadFormat(const std::string& content)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    badFormat_.insert(content);
  }

  // Like RejectAsBadFormat, but reported under unexpectedErrorFiles; content in both sets is
  // reported as bad format only, since that check comes first.
  void RejectAsUnexpected(const std::string& content)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    unexpected_.insert(content);
  }

  std::vector<ReceivedFile> GetReceivedFiles() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy taken under the lock, so the caller can read it while handlers keep running.
    return received_;
  }

  // Requests whose body could not be read as the protocol requires.
  size_t CountMalformedUploads() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return malformed_;
  }

private:
  bool Authorized(const httplib::Request& request, httplib::Response& response) const
  {
    // The whole header value must equal apiKey_ exactly.
    if (request.get_header_value("Authorization") == apiKey_)
    {
      return true;
    }
    // A 401 with a JSON error body; the calling route then does nothing more.
    response.status = 401;
    Answer(response, R"({"error": "Invalid API key"})");
    return false;
  }

  static void Answer(httplib::Response& response, const std::string& json)
  {
    response.set_content(json, "application/json");
  }

  static void AnswerJson(httplib::Response& response, const Json::Value& json)
  {
    Answer(response, Json::writeString(Json::StreamWriterBuilder(), json));
  }

  void ServeNativeUpload(const httplib::Request& request, httplib::Response& response)
  {
    // The original form type, saved by the pre-routing handler, since Content-Type now holds the
    // raw-form substitute.
    const std::string contentType = request.get_header_value("X-Form-Content-Type");
    const std::string prefix = "multipart/form-data; boundary=";
    std::vector<Part> parts;

    // Held across parsing and recording, so the files of one request are appended together.
    std::lock_guard<std::mutex> lock(mutex_);
    // A Content-Type without this exact boundary prefix, or a body that ParseMultipart rejects,
    // counts as malformed and gets a 400 with nothing recorded.
    if (contentType.compare(0, prefix.size(), prefix) != 0 ||
        !ParseMultipart(parts, request.body, contentType.substr(prefix.size())))
    {
      malformed_++;
      response.status = 400;
      return;
    }

    Json::Value content;
    content["studies"] = Json::arrayValue;
    content["badFormatFiles"] = Json::arrayValue;
    content["unexpectedErrorFiles"] = Json::arrayValue;

    // Only a field named "files" is accepted, and the file name runs up to the quote that ends its
    // line, so a header ending in filename="dicom-0.dcm" gives dicom-0.dcm.
    const std::string disposition = "Content-Disposition: form-data; name=\"files\"; filename=\"";
    for (const Part& part : parts)
    {
      const size_t start = part.headers.find(disposition);
      // Searching from npos also yields npos, so one test covers both a missing header and an
      // unterminated name.
      const size_t end = part.headers.find("\"\r\n", start);
      if (start == std::string::npos || end == std::string::npos)
      {
        // Parts before this one have already been appended to received_ when the request fails
        // here.
        malformed_++;
        response.status = 400;
        return;
      }
      const std::string name =
          part.headers.substr(start + disposition.size(), end - start - disposition.size());

      // Every part is recorded, rejected or not; only its entry in the report differs.
      received_.push_back({name, part.content});
      if (badFormat_.count(part.content))
      {
        content["badFormatFiles"].append(name);
      }
      else if (unexpected_.count(part.content))
      {
        content["unexpectedErrorFiles"].append(name);
      }
    }

    // The answer wraps the lists under "content"; studies stays empty, and each rejected file is
    // listed by its name.
    Json::Value answer;
    answer["content"] = content;
    AnswerJson(response, answer);
  }

  struct Part
  {
    // Header lines up to and including the CRLF of the last one, without the blank line.
    std::string headers;  // each line ended by CRLF
    std::string content;
  };

  // Reads a multipart body strictly: every part announces its length and is
  // a DICOM file, and nothing may follow the closing delimiter.
  static bool ParseMultipart(std::vector<Part>& parts, const std::string& body, const std::string& boundary)
  {
    const std::string delimiter = "--" + boundary;
    size_t position = 0;
    if (body.compare(0, delimiter.size() + 2, delimiter + "\r\n") != 0)
    {
      return false;
    }
    position = delimiter.size() + 2;

    for (;;)
    {
      const size_t headersEnd = body.find("\r\n\r\n", position);
      if (headersEnd == std::string::npos)
      {
        return false;
      }
      const std::string headers = body.substr(position, headersEnd + 2 - position);
      // Both headers are required: the length decides where the content ends, and the type must be
      // exactly application/dicom on a line of its own.
      const size_t length = headers.find("Content-Length: ");
      if (length == std::string::npos ||
          headers.find("Content-Type: application/dicom\r\n") == std::string::npos)
      {
        return false;
      }
      // 16 is the length of "Content-Length: "; stoul reads the digits and stops at the CRLF.
      const size_t size = std::stoul(headers.substr(length + 16));
      position = headersEnd + 4;
      // A length that runs past the end of the body fails the parse rather than reading short.
      if (position + size > body.size())
      {
        return false;
      }
      parts.push_back({headers, body.substr(position, size)});
      position += size;

      // The content must be followed directly by CRLF and the delimiter, so a wrong length fails
      // here.
      if (body.compare(position, 2 + delimiter.size(), "\r\n" + delimiter) != 0)
      {
        return false;
      }
      position += 2 + delimiter.size();
      // The rest must be exactly "--": a CRLF or any epilogue after the closing delimiter fails
      // the parse.
      if (body.compare(position, std::string::npos, "--") == 0)
      {
        return true;
      }
      if (body.compare(position, 2, "\r\n") != 0)
      {
        return false;
      }
      position += 2;
    }
  }

  void ServeStow(const httplib::Request& request, httplib::Response& response)
  {
    const std::string contentType = request.get_header_value("Content-Type");
    // The type parameter must come first and quoted exactly as written, before the boundary.
    const std::string prefix = "multipart/related; type=\"application/dicom\"; boundary=";
    std::vector<Part> parts;

    std::lock_guard<std::mutex> lock(mutex_);
    if (contentType.compare(0, prefix.size(), prefix) != 0 ||
        !ParseMultipart(parts, request.body, contentType.substr(prefix.size())))
    {
      malformed_++;
      response.status = 400;
      return;
    }

    Json::Value referenced = Json::arrayValue;
    for (const Part& part : parts)
    {
      // Recorded with an empty name, since STOW parts carry none.
      received_.push_back({"", part.content});
      // Unknown content is recorded but left out of the answer, which the client then reports as
      // not sent.
      const auto known = known_.find(part.content);
      if (known != known_.end())
      {
        Json::Value item;
        item["00081155"]["vr"] = "UI";
        item["00081155"]["Value"].append(known->second);
        referenced.append(item);
      }
    }

    // The answer holds one referenced sequence, with an item for each known part carrying the UID
    // given to Know.
    Json::Value answer;
    answer["00081199"]["vr"] = "SQ";
    answer["00081199"]["Value"] = referenced;
    AnswerJson(response, answer);
  }

  httplib::SSLServer server_;
  // Set once in the constructor and only read afterwards, so it sits outside the mutex.
  std::string apiKey_;
  // Set before the listen thread starts.
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;  // guards every field below
  std::map<std::string, std::string> known_;
  std::set<std::string> badFormat_;
  std::set<std::string> unexpected_;
  std::vector<ReceivedFile> received_;
  size_t malformed_ = 0;
};
