/*
 * Turns the outcome of a failed HTTP request into one sentence for the user, and runs a
 * destination's connection test with a given HTTP client. ExecuteConnectionTest performs the
 * request either directly or through the authentication object. It succeeds when the caller's
 * predicate accepts the parsed JSON answer, or on a 204 answer when that is allowed. Otherwise it
 * fills "failure" with a sentence and marks whether the destination seems unreachable. A failure
 * recorded by the authentication is reported in place of the request's own status.
 */
#include "Plugin/ConnectionCheck.h"

#include "HostAccess/JsonText.h"
#include "Plugin/HttpHelpers.h"
#include "Plugin/RequestAuthentication.h"
#include "Plugin/TransportFailureText.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <cctype>

namespace
{
// What a status usually means, or nothing when there is no common meaning.
const char* DescribeStatusMeaning(uint16_t httpStatus)
{
  switch (httpStatus)
  {
    case 400:
      return "bad request";
    case 404:
      return "not found";
    case 405:
      return "method not allowed";
    case 408:
      return "request timeout";
    case 413:
      return "request too large";
    case 429:
      return "too many requests";
    case 502:
      return "bad gateway";
    case 503:
      return "service unavailable";
    case 504:
      return "gateway timeout";
    default:
      // For example, 302 gives "a redirection, which is not followed", 599 gives "server error",
      // and 418 gives nothing.
      if (httpStatus >= 300 && httpStatus < 400)
      {
        return "a redirection, which is not followed";
      }
      if (httpStatus >= 500)
      {
        return "server error";
      }
      return nullptr;
  }
}
}  // namespace

std::string DescribeRequestFailure(uint16_t httpStatus, VelkarnPluginHttpFailure transportFailure)
{
  const std::string status = std::to_string(httpStatus);

  // Status 0 means no HTTP answer arrived. A non-empty transport clause gets an upper-case first
  // letter and a full stop.
  if (httpStatus == 0)
  {
    std::string clause = DescribeTransportFailure(transportFailure);
    if (clause.empty())
    {
      return "The destination could not be reached.";
    }
    clause[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(clause[0])));
    return clause + ".";
  }
  // A success status reaches this point only when the answer did not satisfy the test's predicate.
  if (httpStatus >= 200 && httpStatus < 300)
  {
    return "The destination answered, but not as this kind of server does.";
  }
  if (httpStatus == 401 || httpStatus == 403)
  {
    return "The destination refused the credentials (HTTP " + status + ").";
  }
  if (httpStatus == 407)
  {
    return "The HTTP proxy refused its credentials (HTTP 407).";
  }

  const char* meaning = DescribeStatusMeaning(httpStatus);
  // For example, 404 gives "The destination answered HTTP 404 (not found)." and 418 gives "The
  // destination answered HTTP 418.".
  return "The destination answered HTTP " + status +
         (meaning != nullptr ? std::string(" (") + meaning + ")" : "") + ".";
}

bool ExecuteConnectionTest(VelkarnPlugins::HttpClient& client,
                           const std::function<bool(const Json::Value&)>& isExpected,
                           ConnectionTestFailure& failure, bool noContentIsSuccess,
                           RequestAuthentication* authentication, const std::function<bool()>& isCancelled)
{
  failure = ConnectionTestFailure();

  Json::Value answer;
  bool noContent = false;
  // The lambda fills "answer" and "noContent" by reference, so the check after it sees what its
  // last run left there.
  const std::function<bool()> perform = [&]()
  {
    if (!noContentIsSuccess)
    {
      return ExecuteHttpClient(answer, client);
    }

    // Read as text first: an empty 204 answer is no JSON, and not an error.
    std::string body;
    try
    {
      std::map<std::string, std::string> headers;
      client.Execute(headers, body);
    }
    catch (const Velkarn::VelkarnException&)
    {
      return false;
    }
    noContent = (client.GetHttpStatus() == 204);
    return noContent || VelkarnPlugins::JsonText::Parse(answer, body.data(), body.size());
  };

  // Set before the request runs, so that the cancellation also covers any request made by the
  // authentication.
  client.SetCancellation(isCancelled);
  const bool answered =
      (authentication == nullptr ? perform() : authentication->Execute(client, perform, isCancelled));
  if (answered && (noContent || isExpected(answer)))
  {
    return true;
  }

  // For example, an authentication status of 503 or 0 marks the destination unreachable, while 401
  // does not.
  if (authentication != nullptr && authentication->GetFailure().IsFailure())
  {
    failure.details = authentication->GetFailure().reason;
    const uint16_t tokenStatus = authentication->GetFailure().httpStatus;
    failure.unreachable = (tokenStatus == 0 || tokenStatus >= 500);
    return false;
  }

  const uint16_t status = client.GetHttpStatus();
  failure.details = DescribeRequestFailure(status, client.GetTransportFailure());
  // For example, no answer (0) or a 502 counts as unreachable, while a 401 or 404 shows the
  // destination answered.
  failure.unreachable = (status == 0 || status >= 500);
  return false;
}
