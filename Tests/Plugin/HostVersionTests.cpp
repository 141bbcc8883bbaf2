#include "Plugin/HostVersion.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct VersionCase
{
  const char* version;
  bool supported;
};

const VersionCase VERSION_CASES[] = {
    {"mainline", true},   {"1.4.2", true},      {"1.4.1", false},    {"1.5.0", true},
    {"1.10.3", true},  // numbers, not text: 10 > 4
    {"2.0.0", true},      {"0.9.9", false},     {"1.3.99", false},   {"1.4", false},  // only two numbers
    {"1.4.2.7", true},                           // text after the third number is ignored
    {"1.4.2-beta", true}, {"12345.0.0", false},  // at most four digits: "1234" then "5" where a dot must be
    {"9999.0.0", true},   {"", false},          {"Mainline", false},  // the exact text only
    {"mainline ", false}, {"a.b.c", false},
};
}  // namespace

TEST(HostVersion, OnlyVersionsFromOneFourTwoOrMainlineAreSupported)
{
  for (const VersionCase& c : VERSION_CASES)
  {
    EXPECT_EQ(c.supported, IsHostVersionSupported(c.version)) << "\"" << c.version << "\"";
  }

  EXPECT_FALSE(IsHostVersionSupported(nullptr));
}

TEST(HostVersion, RefusalNamesTheHostVersionAndTheMinimum)
{
  EXPECT_EQ("Your version of Velkarn (1.4.1) must be above 1.4.2 to run this plugin",
            FormatUnsupportedHostVersion("1.4.1"));
  EXPECT_EQ("Your version of Velkarn () must be above 1.4.2 to run this plugin",
            FormatUnsupportedHostVersion(nullptr));
}
