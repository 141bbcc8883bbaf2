#include "Host/Sources/SecurityHeaders.h"

#include <boost/algorithm/string/predicate.hpp>

#include <string>
#include <utility>

namespace VelkarnHost
{
namespace
{
const char* const kFrameAncestors = "frame-ancestors 'none'";

std::pair<std::string, std::string>* FindHeader(RestAnswer& answer, const char* name)
{
  for (auto& header : answer.headers)
  {
    if (boost::algorithm::iequals(header.first, name))
    {
      return &header;
    }
  }
  return nullptr;
}

void AddUnlessSet(RestAnswer& answer, const char* name, const std::string& value)
{
  if (FindHeader(answer, name) == nullptr)
  {
    answer.headers.emplace_back(name, value);
  }
}

bool IsHtml(const std::string& contentType)
{
  return boost::algorithm::istarts_with(contentType, "text/html");
}
}  // namespace

void AddSecurityHeaders(RestAnswer& answer)
{
  AddUnlessSet(answer, "X-Content-Type-Options", "nosniff");
  AddUnlessSet(answer, "Referrer-Policy", "no-referrer");
  AddUnlessSet(answer, "Cache-Control", "no-store");

  auto* policy = FindHeader(answer, "Content-Security-Policy");
  if (policy == nullptr)
  {
    // A page that comes without a policy of its own keeps its scripts (it may
    // declare a policy in a <meta> element, which cannot forbid framing).
    answer.headers.emplace_back("Content-Security-Policy",
                                IsHtml(answer.contentType)
                                    ? std::string(kFrameAncestors)
                                    : std::string("default-src 'none'; ") + kFrameAncestors);
  }
  else if (!boost::algorithm::icontains(policy->second, "frame-ancestors"))
  {
    std::string& value = policy->second;
    value.erase(value.find_last_not_of("; \t") + 1);  // npos + 1 == 0: all of it
    value += value.empty() ? kFrameAncestors : std::string("; ") + kFrameAncestors;
  }
}
}  // namespace VelkarnHost
