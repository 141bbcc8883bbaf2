// The fake host's REST model drives the tests of the layers above: these
// check that it answers like the host does, through this layer's calls.
#include "HostAccess/RestApi.h"
#include "Tests/HostAccess/HostAccessFixture.h"

using namespace VelkarnPlugins;

class FakeHostModelTest : public HostAccessTest
{
};

TEST_F(FakeHostModelTest, ChangesArePagedLikeTheHost)
{
  // Each change gets the next sequence number: a is 1, b is 2, the StableSeries change is 3 and c
  // is 4.
  host_.AddInstance("a", "1.1", "A");
  host_.AddInstance("b", "1.2", "B");
  host_.AddChange("StableSeries", "Series", "s");
  host_.AddInstance("c", "1.3", "C");

  Json::Value page;
  // With since=0 and limit=2 the host returns sequences 1 and 2. Last is the sequence of the final
  // change returned, and Done stays false because changes 3 and 4 remain.
  ASSERT_TRUE(RestApiGet(page, "/changes?limit=2&since=0", false));
  ASSERT_EQ(2u, page["Changes"].size());
  EXPECT_EQ(1, page["Changes"][0]["Seq"].asInt());
  EXPECT_EQ("NewInstance", page["Changes"][0]["ChangeType"].asString());
  EXPECT_EQ("Instance", page["Changes"][0]["ResourceType"].asString());
  EXPECT_EQ("a", page["Changes"][0]["ID"].asString());
  EXPECT_TRUE(page["Changes"][0]["Date"].isString());
  EXPECT_FALSE(page["Done"].asBool());
  EXPECT_EQ(2, page["Last"].asInt());

  // With since=2 the host returns 3 and 4, and Done becomes true because nothing follows 4.
  ASSERT_TRUE(RestApiGet(page, "/changes?limit=2&since=2", false));
  ASSERT_EQ(2u, page["Changes"].size());
  EXPECT_EQ("StableSeries", page["Changes"][0]["ChangeType"].asString());
  EXPECT_EQ(4, page["Last"].asInt());
  EXPECT_TRUE(page["Done"].asBool());

  // Paging past the end gives an empty page whose Last stays at 4 rather than dropping to 0.
  ASSERT_TRUE(RestApiGet(page, "/changes?limit=2&since=4", false));
  EXPECT_EQ(0u, page["Changes"].size());
  EXPECT_TRUE(page["Done"].asBool());
  EXPECT_EQ(4, page["Last"].asInt());

  // The deletion adds change 5 of type "Deleted", the only change after 4.
  EXPECT_TRUE(RestApiDelete("/instances/a", false));
  ASSERT_TRUE(RestApiGet(page, "/changes?since=4", false));
  ASSERT_EQ(1u, page["Changes"].size());
  EXPECT_EQ("Deleted", page["Changes"][0]["ChangeType"].asString());
}

TEST_F(FakeHostModelTest, PeersPluginsAndDicomWebServers)
{
  Json::Value result;
  Json::Value declaration;
  declaration["Url"] = "https://peer.invalid/";
  EXPECT_TRUE(RestApiPut(result, "/peers/remote", declaration, false));
  EXPECT_TRUE(RestApiGet(result, "/peers/remote", false));
  EXPECT_EQ("https://peer.invalid/", result["Url"].asString());
  EXPECT_TRUE(RestApiDelete("/peers/remote", false));
  EXPECT_FALSE(RestApiGet(result, "/peers/remote", false));

  // The plug-in list holds just one name.
  EXPECT_TRUE(RestApiGet(result, "/plugins", false));
  ASSERT_EQ(1u, result.size());
  EXPECT_EQ("zenbar-cloud", result[0].asString());

  // The DICOMweb module's routes are reached only through the plug-ins.
  EXPECT_FALSE(RestApiPut(result, "/dicom-web/servers/remote", declaration, false));
  EXPECT_TRUE(RestApiPut(result, "/dicom-web/servers/remote", declaration, true));
  Json::Value stored;
  EXPECT_TRUE(host_.LookupDicomWebServer(stored, "remote"));
  EXPECT_TRUE(RestApiDelete("/dicom-web/servers/remote", true));
  // The server was already removed, so a second delete must fail.
  EXPECT_FALSE(RestApiDelete("/dicom-web/servers/remote", true));

  // Once the DICOMweb root is cleared, the servers route is no longer reached even through the
  // plug-ins, so the GET fails.
  host_.SetDicomWebRoot("");
  EXPECT_FALSE(RestApiGet(result, "/dicom-web/servers", true));
}
