/*
 * Checks a URL against one of two patterns, chosen by httpsOnly.
 */
#include "Plugin/UrlCheck.h"

#include <boost/regex.hpp>

bool IsWellFormedUrl(const std::string& url, bool httpsOnly)
{
  static const boost::regex HTTPS("https://[A-Za-z0-9.:\\[\\]-]+(/[\\x21-\\x7e]*)?");
  static const boost::regex ANY("https?://[A-Za-z0-9.:\\[\\]-]+(/[\\x21-\\x7e]*)?");
  // regex_match must cover the whole string, so trailing text fails.
  return boost::regex_match(url, httpsOnly ? HTTPS : ANY);
}
