#pragma once

#include "Host/Sources/RestTypes.h"

namespace VelkarnHost
{
// The headers that every answer of the HTTP front carries, whoever made it
// (a host route, a plug-in, a refusal of the front itself), added to "answer"
// where its handler set none of that name:
//   X-Content-Type-Options: nosniff   a browser takes the content type as given;
//   Referrer-Policy: no-referrer      no address of the host leaves with a link;
//   Cache-Control: no-store           answers hold patient data and settings;
//   Content-Security-Policy           "frame-ancestors 'none'" (no page of another
//                                     site frames the host), and for what is not
//                                     HTML "default-src 'none'" as well.
// A handler's own Content-Security-Policy stands (the explorer's page sets its
// own), but one without a frame-ancestors directive gets "frame-ancestors 'none'"
// appended. A handler's own Cache-Control stands. Header names are compared
// without regard to case.
void AddSecurityHeaders(RestAnswer& answer);
}  // namespace VelkarnHost
