// Options of the configuration file, read by the host.

#include "Host/Sources/HostConfiguration.h"

#include <gtest/gtest.h>

using namespace VelkarnHost;

TEST(HostConfiguration, DefaultsAndRelativePaths)
{
  const HostConfiguration defaults = HostConfiguration::Parse("{}", "/etc/velkarn");
  EXPECT_EQ("Velkarn", defaults.name);
  EXPECT_EQ("127.0.0.1", defaults.httpBindAddress);
  EXPECT_EQ(8042, defaults.httpPort);
  EXPECT_EQ("/etc/velkarn/Storage", defaults.storageDirectory);
  EXPECT_EQ(60u, defaults.httpTimeout);
  EXPECT_FALSE(defaults.dicomWebEnabled);

  const HostConfiguration configured = HostConfiguration::Parse(
      "{\"StorageDirectory\": \"/var/lib/store\", \"Plugins\": [\"../lib/a.so\", \"/opt/b.so\"],"
      " \"HttpConnectTo\": {\"cloud.example:443\": \"127.0.0.1:8443\"},"
      " \"HttpProxy\": \"http://user:pw@proxy.example:3128/\", \"DicomWeb\": {\"Enable\": true}}",
      "/etc/velkarn");
  EXPECT_EQ("/var/lib/store", configured.storageDirectory);
  EXPECT_EQ((std::vector<std::string>{"/etc/lib/a.so", "/opt/b.so"}), configured.plugins);
  EXPECT_EQ("127.0.0.1:8443", configured.httpConnectTo.at("cloud.example:443"));
  EXPECT_EQ("http://user:pw@proxy.example:3128/", configured.httpProxy);
  EXPECT_TRUE(defaults.httpProxy.empty());
  EXPECT_TRUE(configured.dicomWebEnabled);
  EXPECT_EQ("/dicom-web/", configured.dicomWebRoot);
}

TEST(HostConfiguration, TheSampleConfigurationRunsThePluginOfTheBuild)
{
  const HostConfiguration sample =
      HostConfiguration::LoadFile(std::string(ZENBAR_SOURCE_DIR) + "/Host/Samples/Configuration.json");
  EXPECT_EQ(8042, sample.httpPort);
  EXPECT_EQ("127.0.0.1", sample.httpBindAddress);
  ASSERT_EQ(1u, sample.plugins.size());
  EXPECT_EQ(std::string(ZENBAR_SOURCE_DIR) + "/build/Plugin/libZenbarCloud.so", sample.plugins[0]);
  EXPECT_EQ(std::string(ZENBAR_SOURCE_DIR) + "/Storage", sample.storageDirectory);
  EXPECT_TRUE(sample.dicomWebEnabled);
}
