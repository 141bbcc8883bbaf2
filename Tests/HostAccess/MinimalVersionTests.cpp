/*
 * Checks that CheckMinimalVelkarnVersion accepts or refuses host_'s version against a required
 * major.minor.revision, and that ReportMinimalVelkarnVersion logs one error line naming both
 * versions.
 */
#include "HostAccess/MinimalVersion.h"
#include "Tests/HostAccess/HostAccessFixture.h"

using namespace VelkarnPlugins;

class MinimalVersionTest : public HostAccessTest
{
};

TEST_F(MinimalVersionTest, HostVersionIsComparedMajorFirst)
{
  struct Case
  {
    const char* hostVersion;
    bool accepted;
  };
  // Numbers compare as numbers, so 1.4.10 beats 1.4.2. "mainline" passes only in exactly that
  // case. A missing third part, a sign, or any non-numeric text is refused.
  const Case cases[] = {
      {"1.4.2", true},      {"1.5.0", true},  {"mainline", true},  {"2.0.0", true},   {"1.4.10", true},
      {"1.4.2-rc1", true},  {"1.4.1", false}, {"0.9.9", false},    {"1.3.99", false}, {"1.4", false},
      {"", false},          {"abc", false},   {"Mainline", false}, {"-1.9.9", false}, {"1.-4.2", false},
      {"12345.0.0", false},  // at most four digits per number: "1234" then "5" is no separator
  };

  for (const Case& c : cases)
  {
    host_.SetHostVersion(c.hostVersion);
    EXPECT_EQ(c.accepted, CheckMinimalVelkarnVersion(1, 4, 2)) << "host version \"" << c.hostVersion << "\"";
  }
}

TEST_F(MinimalVersionTest, ReportNamesBothVersions)
{
  host_.SetHostVersion("1.3.0");
  ReportMinimalVelkarnVersion(1, 4, 2);
  EXPECT_TRUE(host_.HasExactLog(
      VelkarnPluginLogSeverity_Error,
      "Your version of the Velkarn core (1.3.0) is too old to run this plugin (version 1.4.2 is required)"));
}
