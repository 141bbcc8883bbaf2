// The headers that every answer of velkarn-host carries, whoever made it (a
// host route, a static file, a plug-in, a refusal of the HTTP front), and how
// a handler's own values combine with them.

#include "Host/Sources/SecurityHeaders.h"
#include "Tests/Harness/HostProcess.h"
#include "Tests/Harness/HttpTestClient.h"
#include "Tests/Host/SamplePluginRest.h"

#include <gtest/gtest.h>

#include <boost/algorithm/string/predicate.hpp>

#include <map>
#include <string>
#include <vector>

using namespace TestHarness;

namespace
{
// The values of the header "name" in "answer", any case of the name.
std::vector<std::string> Values(const VelkarnHost::RestAnswer& answer, const std::string& name)
{
  // Collects every header whose name matches, so a name sent twice gives two values; the tests
  // expect exactly one, which shows that a handler's header is merged with the default rather than
  // added beside it.
  std::vector<std::string> values;
  for (const auto& header : answer.headers)
  {
    // The handlers' headers use any case ("content-security-policy", "CONTENT-SECURITY-POLICY"),
    // so names are compared without case.
    if (boost::algorithm::iequals(header.first, name))
    {
      values.push_back(header.second);
    }
  }
  return values;
}
}  // namespace

TEST(SecurityHeaders, DefaultsGiveWayToTheHandlersOwnValues)
{
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // Each case sets a content type and the handler's own headers, then gives the single value
  // expected for the two headers that can be merged.
  struct Case
  {
    const char* name;
    const char* contentType;
    Headers headers;
    // For example, a handler's "default-src 'self'; " becomes "default-src 'self'; frame-ancestors
    // 'none'", with the trailing separator not doubled.
    const char* policy;        // the Content-Security-Policy sent
    const char* cacheControl;  // the Cache-Control sent
  };
  // An HTML type, in any case, drops "default-src 'none'" so the page's scripts still load; any
  // other type, or no body, gets the full default policy.
  const Case cases[] = {
      {"JSON", "application/json", {}, "default-src 'none'; frame-ancestors 'none'", "no-store"},
      {"no body", "", {}, "default-src 'none'; frame-ancestors 'none'", "no-store"},
      {"a page without a policy of its own keeps its scripts",
       "Text/HTML; charset=utf-8",
       {},
       "frame-ancestors 'none'",
       "no-store"},
      {"a page's own policy gets the framing rule",
       "text/html",
       {{"Content-Security-Policy", "default-src 'self'"}},
       "default-src 'self'; frame-ancestors 'none'",
       "no-store"},
      {"a trailing separator is not doubled",
       "text/html",
       {{"content-security-policy", "default-src 'self'; "}},
       "default-src 'self'; frame-ancestors 'none'",
       "no-store"},
      {"an empty policy",
       "text/html",
       {{"Content-Security-Policy", ""}},
       "frame-ancestors 'none'",
       "no-store"},
      {"a framing rule of its own stands",
       "text/html",
       {{"CONTENT-SECURITY-POLICY", "default-src 'self'; frame-ancestors 'self'"}},
       "default-src 'self'; frame-ancestors 'self'",
       "no-store"},
      {"a cache rule of its own stands",
       "text/css",
       {{"cache-control", "max-age=3600"}},
       "default-src 'none'; frame-ancestors 'none'",
       "max-age=3600"},
  };
  for (const Case& c : cases)
  {
    VelkarnHost::RestAnswer answer;
    answer.contentType = c.contentType;
    answer.headers = c.headers;
    // An unrelated header is added to every case to check that it passes through once and
    // unchanged.
    answer.headers.emplace_back("Location", "/elsewhere");
    // The result depends only on the answer's content type and headers, so no host process is
    // needed here.
    VelkarnHost::AddSecurityHeaders(answer);

    // Comparing against a one-element vector fails both when the header is missing and when it
    // appears twice.
    EXPECT_EQ(std::vector<std::string>{c.policy}, Values(answer, "Content-Security-Policy")) << c.name;
    EXPECT_EQ(std::vector<std::string>{c.cacheControl}, Values(answer, "Cache-Control")) << c.name;
    EXPECT_EQ(std::vector<std::string>{"nosniff"}, Values(answer, "X-Content-Type-Options")) << c.name;
    EXPECT_EQ(std::vector<std::string>{"no-referrer"}, Values(answer, "Referrer-Policy")) << c.name;
    EXPECT_EQ(std::vector<std::string>{"/elsewhere"}, Values(answer, "Location")) << c.name;
  }
}

TEST(SecurityHeaders, EveryAnswerOfTheHostCarriesThem)
{
  Json::Value configuration(Json::objectValue);
  configuration["Plugins"].append(GetSamplePluginPath());
  // The sample plug-in is loaded so that plug-in routes can be checked together with the host's
  // own routes.
  HostProcess host(configuration);
  HttpTestClient client(host.GetBaseUrl());

  struct Case
  {
    const char* method;
    const char* uri;
    std::string body;
    std::map<std::string, std::string> headers;
    long status;
    // nullptr is used for the explorer's page, whose full policy is checked separately after the
    // loop.
    const char* policy;  // the whole policy expected, or nullptr: one with "frame-ancestors 'none'"
  };
  // The 405 and 431 cases are refused before any handler runs, so the defaults must also be added
  // on that path. The 70 KiB header triggers the 431.
  const Case cases[] = {
      {"GET", "/", "", {}, 302, "default-src 'none'; frame-ancestors 'none'"},
      {"GET", "/explorer/libs/jquery.min.js", "", {}, 200, "default-src 'none'; frame-ancestors 'none'"},
      {"GET", "/explorer/page.js", "", {}, 200, "default-src 'none'; frame-ancestors 'none'"},
      {"GET", "/explorer/index.html", "", {}, 200, nullptr},
      {"GET", "/instances", "", {}, 200, "default-src 'none'; frame-ancestors 'none'"},
      {"GET", "/health", "", {}, 200, "default-src 'none'; frame-ancestors 'none'"},
      {"GET", "/no/such/route", "", {}, 404, "default-src 'none'; frame-ancestors 'none'"},
      // Refused by the HTTP front before any handler.
      {"PATCH", "/instances", "", {}, 405, "default-src 'none'; frame-ancestors 'none'"},
      {"GET",
       "/instances",
       "",
       {{"X-Large", std::string(70 * 1024, 'a')}},
       431,
       "default-src 'none'; frame-ancestors 'none'"},
      // Plug-in answers: JSON, a page, an error code.
      {"GET", "/sample/echo/a/b", "", {}, 200, "default-src 'none'; frame-ancestors 'none'"},
      {"POST", "/sample/typed", "text/html", {}, 200, "frame-ancestors 'none'"},
      {"GET", "/sample/error/13", "", {}, 404, "default-src 'none'; frame-ancestors 'none'"},
  };
  for (const Case& c : cases)
  {
    const std::string name = std::string(c.method) + " " + c.uri;
    const HttpTestAnswer answer = client.Request(c.method, c.uri, c.body, c.headers);
    EXPECT_EQ(c.status, answer.status) << name << ": " << answer.error;
    // A missing header yields "(none)" instead of letting at() throw, so a failure names what was
    // missing.
    const auto found = [&answer](const char* header)
    { return answer.headers.count(header) != 0 ? answer.headers.at(header) : std::string("(none)"); };
    EXPECT_EQ("nosniff", found("x-content-type-options")) << name;
    EXPECT_EQ("no-referrer", found("referrer-policy")) << name;
    // "no-store" is expected on every answer here, static scripts included, since none of these
    // routes sets a cache rule of its own.
    EXPECT_EQ("no-store", found("cache-control")) << name;
    if (c.policy != nullptr)
    {
      EXPECT_EQ(c.policy, found("content-security-policy")) << name;
    }
    else
    {
      // For the page, only the framing rule is required here; its other directives are checked
      // below.
      EXPECT_NE(std::string::npos, found("content-security-policy").find("frame-ancestors 'none'")) << name;
    }
  }

  // The explorer's page allows no inline script or style, nor any other site.
  const std::string policy = client.Get("/explorer/index.html").headers["content-security-policy"];
  for (const char* directive :
       {"default-src 'none'", "script-src 'self'", "style-src 'self'", "base-uri 'none'"})
  {
    EXPECT_NE(std::string::npos, policy.find(directive)) << directive << " in " << policy;
  }
  // Finding no "unsafe" rules out keywords such as 'unsafe-inline' and 'unsafe-eval', which would
  // re-allow inline script or style.
  EXPECT_EQ(std::string::npos, policy.find("unsafe")) << policy;
}
