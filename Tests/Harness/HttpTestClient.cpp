/*
 * Sends one blocking libcurl request per call and collects its status, headers and body into an
 * HttpTestAnswer. Get, Post, Put and Delete all forward to Request, which makes a fresh easy
 * handle each time, so no connection or cookie state carries over between requests. Only the base
 * URL, credentials, CA file and timeout stored on the client are shared. libcurl's global setup
 * runs once per process on the first request, and the two callbacks in the anonymous namespace
 * fill the answer while curl_easy_perform runs.
 */
#include "Tests/Harness/HttpTestClient.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace TestHarness
{
namespace
{
// Guards curl_global_init so that it runs once, however many clients and requests there are.
std::once_flag curlInit_;

// Body callback: appends each chunk to the std::string given as CURLOPT_WRITEDATA. Returning the
// full byte count tells libcurl the chunk was taken; any other value aborts the transfer.
size_t WriteBody(char* data, size_t size, size_t count, void* target)
{
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Strips spaces, tabs and line ends at both sides; a line of only whitespace gives "".
std::string Trim(const std::string& text)
{
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos)
  {
    return "";
  }
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Header callback, called once per header line with its CRLF. A status line clears the map, so
// after an interim or redirected answer only the final answer's headers remain. Example:
// "Content-Type: text/plain\r\n" gives headers["content-type"] = "text/plain"; a later line with
// the same name overwrites the earlier value.
size_t WriteHeader(char* data, size_t size, size_t count, void* target)
{
  auto& headers = *static_cast<std::map<std::string, std::string>*>(target);
  const std::string line(data, size * count);
  if (line.compare(0, 5, "HTTP/") == 0)
  {
    headers.clear();
  }
  const size_t colon = line.find(':');
  if (colon != std::string::npos && line.compare(0, 5, "HTTP/") != 0)
  {
    std::string name = Trim(line.substr(0, colon));
    for (char& c : name)
    {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    headers[name] = Trim(line.substr(colon + 1));
  }
  return size * count;
}
}  // namespace

Json::Value HttpTestAnswer::ToJson() const
{
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(body.data(), body.data() + body.size(), &value, &errors))
  {
    // The message carries the status and the whole body, so a failing test shows what the server
    // sent.
    throw std::runtime_error("not JSON (status " + std::to_string(status) + "): " + body);
  }
  return value;
}

void HttpTestClient::SetCredentials(const std::string& user, const std::string& password)
{
  user_ = user;
  password_ = password;
}

HttpTestAnswer HttpTestClient::Get(const std::string& uri,
                                   const std::map<std::string, std::string>& headers) const
{
  return Request("GET", uri, "", headers);
}

HttpTestAnswer HttpTestClient::Post(const std::string& uri, const std::string& body,
                                    const std::map<std::string, std::string>& headers) const
{
  return Request("POST", uri, body, headers);
}

HttpTestAnswer HttpTestClient::Put(const std::string& uri, const std::string& body,
                                   const std::map<std::string, std::string>& headers) const
{
  return Request("PUT", uri, body, headers);
}

HttpTestAnswer HttpTestClient::Delete(const std::string& uri,
                                      const std::map<std::string, std::string>& headers) const
{
  return Request("DELETE", uri, "", headers);
}

HttpTestAnswer HttpTestClient::Request(const std::string& method, const std::string& uri,
                                       const std::string& body,
                                       const std::map<std::string, std::string>& headers) const
{
  std::call_once(curlInit_, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  HttpTestAnswer answer;
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl)
  {
    answer.error = "curl_easy_init failed";
    return answer;
  }
  CURL* handle = curl.get();
  const std::string url = uri.compare(0, 4, "http") == 0 ? uri : baseUrl_ + uri;

  // An empty "Expect:" stops libcurl from sending "Expect: 100-continue" with bodies and waiting
  // for the interim answer. The caller's headers follow, and headerOwner frees the list when
  // Request returns.
  curl_slist* headerList = curl_slist_append(nullptr, "Expect:");
  for (const auto& header : headers)
  {
    headerList = curl_slist_append(headerList, (header.first + ": " + header.second).c_str());
  }
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headerOwner(headerList, curl_slist_free_all);

  // libcurl writes its detailed message here on failure; it is used in preference to
  // curl_easy_strerror below.
  char errorText[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which matters when tests send requests from
  // several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, timeoutSeconds_);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, WriteHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &answer.headers);
  if (!caCertificates_.empty())
  {
    curl_easy_setopt(handle, CURLOPT_CAINFO, caCertificates_.c_str());
  }
  // Basic authentication is sent only when a user name is set; an empty password is sent as it is.
  if (!user_.empty())
  {
    curl_easy_setopt(handle, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(handle, CURLOPT_USERNAME, user_.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, password_.c_str());
  }
  if (method == "GET")
  {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  }
  else if (method == "HEAD")
  {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);  // the answer's Content-Length announces no body here
  }
  else if (method == "POST" || method == "PUT")
  {
    // PUT reuses the POST body setup and only renames the verb, so the body goes out with its
    // exact length. POSTFIELDS points into "body", which outlives curl_easy_perform.
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    if (method == "PUT")
    {
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
    }
  }
  else
  {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method != "DELETE")
    {
      // Sends "Content-Length: 0" too, so that the server does not wait for a body.
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    }
  }

  const CURLcode result = curl_easy_perform(handle);
  // On a transport failure, status is 0 and error holds the message; body and headers keep
  // whatever arrived before the failure.
  if (result != CURLE_OK)
  {
    answer.error = errorText[0] != '\0' ? errorText : curl_easy_strerror(result);
    answer.status = 0;
    return answer;
  }
  // Any HTTP status, 4xx and 5xx included, counts as a completed request here; callers check
  // status themselves.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}
}  // namespace TestHarness
