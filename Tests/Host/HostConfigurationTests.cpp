// Options of the configuration file, read by the host.

#include "Host/Sources/HostConfiguration.h"

#include <gtest/gtest.h>

using namespace VelkarnHost;

// Parse takes the JSON text and a base folder. Relative path options are resolved against the base
// folder, and options that are absent take their defaults.
TEST(HostConfiguration, DefaultsAndRelativePaths)
{
  // With "{}", every default shows: the storage folder is "Storage" under the base folder, the
  // timeout is 60, and the minimum free space is 64 MiB.
  const HostConfiguration defaults = HostConfiguration::Parse("{}", "/etc/velkarn");
  EXPECT_EQ("Velkarn", defaults.name);
  EXPECT_EQ("127.0.0.1", defaults.httpBindAddress);
  EXPECT_EQ(8042, defaults.httpPort);
  EXPECT_EQ("/etc/velkarn/Storage", defaults.storageDirectory);
  EXPECT_EQ(60u, defaults.httpTimeout);
  EXPECT_EQ(64u * 1024 * 1024, defaults.storageMinimumFreeSpace);
  EXPECT_FALSE(defaults.dicomWebEnabled);

  // Zero is accepted for StorageMinimumFreeSpace, although the memory bounds further down refuse
  // it.
  const HostConfiguration configured = HostConfiguration::Parse(
      "{\"StorageDirectory\": \"/var/lib/store\", \"StorageMinimumFreeSpace\": 0, \"Plugins\": "
      "[\"../lib/a.so\", \"/opt/b.so\"],"
      " \"HttpConnectTo\": {\"cloud.example:443\": \"127.0.0.1:8443\"},"
      " \"HttpProxy\": \"http://user:pw@proxy.example:3128/\", \"DicomWeb\": {\"Enable\": true}}",
      "/etc/velkarn");
  EXPECT_EQ("/var/lib/store", configured.storageDirectory);
  EXPECT_EQ(0u, configured.storageMinimumFreeSpace);
  // "../lib/a.so" under "/etc/velkarn" becomes "/etc/lib/a.so", with the ".." step collapsed,
  // while the absolute "/opt/b.so" is kept as written.
  EXPECT_EQ((std::vector<std::string>{"/etc/lib/a.so", "/opt/b.so"}), configured.plugins);
  EXPECT_EQ("127.0.0.1:8443", configured.httpConnectTo.at("cloud.example:443"));
  EXPECT_EQ("http://user:pw@proxy.example:3128/", configured.httpProxy);
  // Without the option, httpProxy stays empty, and the credentials in a configured proxy address
  // are kept unchanged.
  EXPECT_TRUE(defaults.httpProxy.empty());
  EXPECT_TRUE(configured.dicomWebEnabled);
  // Enabling DicomWeb with no root given yields the root "/dicom-web/".
  EXPECT_EQ("/dicom-web/", configured.dicomWebRoot);
}

// Line comments and block comments are skipped both before the object and inside it. An empty base
// folder is accepted here because no path option is set.
TEST(HostConfiguration, CommentsDocumentTheFile)
{
  const HostConfiguration commented = HostConfiguration::Parse(
      "// The archive of the radiology department\n{\n  /* the demo port */ \"HttpPort\": 8043 // fixed\n}\n",
      "");
  EXPECT_EQ(8043, commented.httpPort);
}

TEST(HostConfiguration, TheSampleConfigurationRunsThePluginOfTheBuild)
{
  // ZENBAR_SOURCE_DIR comes from the build. Whatever form the sample's plug-in and storage paths
  // take, they come out absolute under the source folder.
  const HostConfiguration sample =
      HostConfiguration::LoadFile(std::string(ZENBAR_SOURCE_DIR) + "/Host/Samples/Configuration.json");
  EXPECT_EQ(8042, sample.httpPort);
  EXPECT_EQ("127.0.0.1", sample.httpBindAddress);
  ASSERT_EQ(1u, sample.plugins.size());
  EXPECT_EQ(std::string(ZENBAR_SOURCE_DIR) + "/build/Plugin/libZenbarCloud.so", sample.plugins[0]);
  EXPECT_EQ(std::string(ZENBAR_SOURCE_DIR) + "/Storage", sample.storageDirectory);
  EXPECT_TRUE(sample.dicomWebEnabled);
}

// Unknown keys never fail parsing; each one adds a warning. A near key, whether misspelt, with
// letters swapped or in other case, gets the closest option named. A distant key is left for
// plug-ins.
TEST(HostConfiguration, UnknownKeysAreWarningsNamingTheClosestOption)
{
  struct
  {
    const char* configuration;
    std::vector<std::string> warnings;
  } cases[] = {
      {"{\"HttpPort\": 1, \"LogFile\": \"host.log\"}", {}},
      {"{\"HttpPortt\": 1}", {"Unknown configuration option \"HttpPortt\": did you mean \"HttpPort\"?"}},
      {"{\"storagedirectory\": \"x\"}",
       {"Unknown configuration option \"storagedirectory\": did you mean \"StorageDirectory\"?"}},
      {"{\"HttpTimeuot\": 5, \"Plugnis\": []}",
       {"Unknown configuration option \"HttpTimeuot\": did you mean \"HttpTimeout\"?",
        "Unknown configuration option \"Plugnis\": did you mean \"Plugins\"?"}},
      {"{\"ZenbarCloud\": {}}",
       {"Unknown configuration option \"ZenbarCloud\": not an option of the host (a plug-in may read it)"}},
  };
  // Warnings are compared as whole vectors, so two unknown keys must give two warnings in the
  // order they appear in the text.
  for (const auto& item : cases)
  {
    EXPECT_EQ(item.warnings, HostConfiguration::Parse(item.configuration, "/etc").warnings)
        << item.configuration;
  }
  // LogFile is a known option and is resolved against the base folder. When it is absent it stays
  // empty rather than becoming the base folder.
  EXPECT_EQ("/etc/host.log", HostConfiguration::Parse("{\"LogFile\": \"host.log\"}", "/etc").logFile);
  EXPECT_EQ("", HostConfiguration::Parse("{}", "/etc").logFile);
}

TEST(HostConfiguration, JsonErrorsNameTheLineTheColumnAndTheReason)
{
  try
  {
    HostConfiguration::Parse("{\n  \"HttpPort\": 8042\n  \"Name\": \"x\"\n}", "/etc");
    FAIL() << "accepted";
  }
  catch (const ConfigurationError& e)
  {
    EXPECT_STREQ(
        "The configuration file is not valid JSON: line 3, column 3: "
        "Missing ',' or '}' in object declaration",
        e.what());
  }
}

TEST(HostConfiguration, MemoryBoundsAreReadAndCheckedLikeOtherIntegers)
{
  const HostConfiguration defaults = HostConfiguration::Parse("{}", "/etc");
  // The default HttpMaximumAnswerSize is 64 MiB, and the default StowMaximumParts is 10000.
  EXPECT_EQ(64u << 20, defaults.httpMaximumAnswerSize);
  EXPECT_EQ(10000u, defaults.stowMaximumParts);

  const HostConfiguration configured =
      HostConfiguration::Parse("{\"HttpMaximumAnswerSize\": 1000, \"StowMaximumParts\": 3}", "/etc");
  EXPECT_EQ(1000u, configured.httpMaximumAnswerSize);
  EXPECT_EQ(3u, configured.stowMaximumParts);

  // These are refused: zero, one past the largest 32-bit unsigned value, a string, a negative
  // number and a fraction.
  const char* const refused[] = {
      "{\"HttpMaximumAnswerSize\": 0}",     "{\"HttpMaximumAnswerSize\": 4294967296}",
      "{\"HttpMaximumAnswerSize\": \"1\"}", "{\"StowMaximumParts\": 0}",
      "{\"StowMaximumParts\": -5}",         "{\"StowMaximumParts\": 1.5}",
  };
  for (const char* text : refused)
  {
    try
    {
      HostConfiguration::Parse(text, "/etc");
      ADD_FAILURE() << text << " was accepted";
    }
    catch (const ConfigurationError& e)
    {
      // Each text starts with {" so the option name runs from index 2 to the next quote, for
      // example "StowMaximumParts", and the error must name it.
      const std::string option = std::string(text).substr(2, std::string(text).find('"', 2) - 2);
      EXPECT_NE(std::string::npos, std::string(e.what()).find(option)) << e.what();
    }
  }
}

// A bare string is a password with the administrator role. An object needs a string Password, and
// its Role may be left out, which also means administrator.
TEST(HostConfiguration, RegisteredUsersAreAdministratorsOrViewers)
{
  const HostConfiguration configured = HostConfiguration::Parse(
      "{\"RegisteredUsers\": {\"plain\": \"pw1\", \"admin\": {\"Password\": \"pw2\", \"Role\": "
      "\"administrator\"},"
      " \"prometheus\": {\"Password\": \"pw3\", \"Role\": \"viewer\"}, \"noRole\": {\"Password\": \"pw4\"}}}",
      "/etc");
  ASSERT_EQ(4u, configured.registeredUsers.size());
  const struct
  {
    const char* name;
    const char* password;
    UserRole role;
  } users[] = {{"plain", "pw1", UserRole_Administrator},
               {"admin", "pw2", UserRole_Administrator},
               {"prometheus", "pw3", UserRole_Viewer},
               {"noRole", "pw4", UserRole_Administrator}};
  for (const auto& user : users)
  {
    EXPECT_EQ(user.password, configured.registeredUsers.at(user.name).password) << user.name;
    EXPECT_EQ(user.role, configured.registeredUsers.at(user.name).role) << user.name;
  }

  const struct
  {
    const char* users;
    // The prefix naming the option is checked separately, so this holds only the rest of the
    // expected message.
    const char* named;  // besides the option
  } refused[] = {
      {"[\"alice\"]", "expected an object of users"},
      {"{\"alice\": 1}", "user \"alice\": expected a password or"},
      {"{\"alice\": [\"Secret-1\"]}", "user \"alice\": expected a password or"},
      {"{\"alice\": {\"Role\": \"viewer\"}}", "user \"alice\": expected a string \"Password\""},
      {"{\"alice\": {\"Password\": 12, \"Role\": \"viewer\"}}",
       "user \"alice\": expected a string \"Password\""},
      {"{\"alice\": {\"Password\": \"Secret-1\", \"Role\": \"reader\"}}",
       "user \"alice\": expected \"Role\" to be \"administrator\" or \"viewer\""},
      {"{\"alice\": {\"Password\": \"Secret-1\", \"Role\": true}}",
       "user \"alice\": expected \"Role\" to be"},
      {"{\"alice\": {\"Password\": \"Secret-1\", \"Rol\": \"viewer\"}}",
       "user \"alice\": unknown member \"Rol\""},
  };
  for (const auto& item : refused)
  {
    // Each refused value is wrapped as the whole RegisteredUsers option, so every other option
    // keeps its default.
    const std::string text = std::string("{\"RegisteredUsers\": ") + item.users + "}";
    try
    {
      HostConfiguration::Parse(text, "/etc");
      ADD_FAILURE() << "accepted " << text;
    }
    catch (const ConfigurationError& e)
    {
      const std::string message = e.what();
      EXPECT_EQ(0u, message.find("Bad configuration option \"RegisteredUsers\": ")) << message;
      EXPECT_NE(std::string::npos, message.find(item.named)) << message;
      // The password must never reach the message, even when the error is about the role or an
      // unknown member beside it.
      EXPECT_EQ(std::string::npos, message.find("Secret-1")) << message;
    }
  }
}
