#pragma once

#include "Host/Sources/RestTypes.h"

#include <string>

namespace VelkarnHost
{
// Keeps web pages of other sites from changing anything through a visitor's
// browser: without it, any page could post to the loopback host (or replay the
// browser's cached credentials) and, for instance, connect a plug-in to a
// server of its own choosing. Browsers name the page that made a request in
// "Origin" and, in recent versions, tell its relation in "Sec-Fetch-Site"; a
// page cannot forge either. Requests without these headers (scripts, curl,
// other servers) are not concerned. Immutable, so thread-safe.
class CrossSiteRequestFilter
{
public:
  // "ssl": the host serves HTTPS, so its own origin is "https://" + Host.
  explicit CrossSiteRequestFilter(bool ssl) : scheme_(ssl ? "https" : "http") {}

  // True for a POST or PUT or DELETE whose "Origin" names another origin than
  // the one the request was sent to (its "Host" header), "null" included, or
  // whose "Sec-Fetch-Site" is "cross-site". A plain HTTP host also takes the
  // HTTPS origin of its "Host" (a reverse proxy terminating TLS in front of
  // it). Reading methods are never refused.
  bool IsRefused(const RestRequest& request) const;

private:
  std::string scheme_;
};
}  // namespace VelkarnHost
