/*
 * Tests the thin HostServices wrappers: plug-in info, global properties, reading the host
 * configuration, change listeners and REST routes. Each test calls a wrapper and then checks what
 * the fake host recorded or answered. It then uses FailService to make the host service fail and
 * checks that the wrapper passes on the host's error code as the matching Velkarn::ErrorCode.
 */
#include "HostAccess/HostServices.h"
#include "Tests/HostAccess/HostAccessFixture.h"

#include <atomic>

using namespace VelkarnPlugins;

class HostServicesTest : public HostAccessTest
{
};

namespace
{
// Atomic because the fake host may call the listener from a thread other than the test's own.
std::atomic<int> changesSeen_(0);

// Counts only a NewInstance change on the Instance resource "id", so that any other change the
// host fires is ignored.
VelkarnPluginErrorCode CountChange(VelkarnPluginChangeType changeType, VelkarnPluginResourceType resourceType,
                                   const char* resourceId)
{
  if (changeType == VelkarnPluginChangeType_NewInstance &&
      resourceType == VelkarnPluginResourceType_Instance && std::string(resourceId) == "id")
  {
    changesSeen_++;
  }
  return VelkarnPluginErrorCode_Success;
}

// Picks the answer from the request method: raw bytes for GET, a bare 204 for POST, and a refusal
// naming GET and POST for anything else.
VelkarnPluginErrorCode AnswerEverything(VelkarnPluginRestOutput* output, const char*,
                                        const VelkarnPluginHttpRequest* request)
{
  switch (request->method)
  {
    case VelkarnPluginHttpMethod_Get:
      // The length is passed as 3, so the embedded NUL and the "b" after it are both sent.
      EXPECT_EQ(Velkarn::ErrorCode_Success, SendAnswer(output, "a\0b", 3, "application/octet-stream"));
      break;
    case VelkarnPluginHttpMethod_Post:
      EXPECT_EQ(Velkarn::ErrorCode_Success, SendStatus(output, 204));
      break;
    default:
      EXPECT_EQ(Velkarn::ErrorCode_Success, RefuseMethod(output, "GET,POST"));
      break;
  }
  return VelkarnPluginErrorCode_Success;
}
}  // namespace

TEST_F(HostServicesTest, PluginInfoKinds)
{
  EXPECT_EQ(Velkarn::ErrorCode_Success, SetPluginInfo("zenbar-cloud", PluginInfo_Description, "text"));
  EXPECT_EQ(Velkarn::ErrorCode_Success,
            SetPluginInfo("zenbar-cloud", PluginInfo_RootUri, "/plugins/zenbar-cloud/app/index.html"));
  EXPECT_EQ(Velkarn::ErrorCode_Success,
            SetPluginInfo("zenbar-cloud", PluginInfo_ExplorerScript, "alert(1);"));

  // Infos are recorded in call order, each with its plug-in name and the host-side kind its
  // PluginInfo value maps to.
  std::vector<FakeHost::PluginInfo> infos = host_.GetPluginInfos();
  ASSERT_EQ(3u, infos.size());
  EXPECT_EQ(VelkarnPluginInfoKind_Description, infos[0].kind);
  EXPECT_EQ(VelkarnPluginInfoKind_RootUri, infos[1].kind);
  EXPECT_EQ("/plugins/zenbar-cloud/app/index.html", infos[1].value);
  EXPECT_EQ(VelkarnPluginInfoKind_ExplorerScript, infos[2].kind);
  EXPECT_EQ("zenbar-cloud", infos[2].pluginName);

  // After FailService, SetPluginInfo gets the host's Database error and returns it as
  // Velkarn::ErrorCode_Database.
  host_.FailService(VelkarnPluginService_SetPluginInfo, VelkarnPluginErrorCode_Database);
  EXPECT_EQ(Velkarn::ErrorCode_Database, SetPluginInfo("zenbar-cloud", PluginInfo_Description, "text"));
}

TEST_F(HostServicesTest, GlobalProperties)
{
  VelkarnString value;
  // Property 5467 has never been written, so the read succeeds and yields the default text.
  ASSERT_TRUE(ReadGlobalProperty(value, 5467, "default"));
  EXPECT_STREQ("default", value.GetContent());

  EXPECT_EQ(Velkarn::ErrorCode_Success, WriteGlobalProperty(5467, "{\"a\":1}"));
  ASSERT_TRUE(ReadGlobalProperty(value, 5467, "default"));
  EXPECT_STREQ("{\"a\":1}", value.GetContent());
  // Only the text now held by value remains allocated: reading into value again released the text
  // it held before.
  EXPECT_EQ(1u, host_.CountOutstandingAllocations());  // the previous text was released

  host_.FailService(VelkarnPluginService_ReadGlobalProperty, VelkarnPluginErrorCode_Database);
  // A failed read returns false and leaves value null, not holding the previous text.
  EXPECT_FALSE(ReadGlobalProperty(value, 5467, "default"));
  EXPECT_TRUE(value.IsNull());

  host_.FailService(VelkarnPluginService_WriteGlobalProperty, VelkarnPluginErrorCode_Database);
  // The failed write returns the host's code, and the host keeps the value written earlier.
  EXPECT_EQ(Velkarn::ErrorCode_Database, WriteGlobalProperty(5467, "lost"));
  std::string stored;
  ASSERT_TRUE(host_.LookupGlobalProperty(stored, 5467));
  EXPECT_EQ("{\"a\":1}", stored);
}

TEST_F(HostServicesTest, HostConfiguration)
{
  host_.SetHostConfiguration("{\"Name\": \"x\"}");
  VelkarnString text;
  EXPECT_EQ(Velkarn::ErrorCode_Success, ReadHostConfiguration(text));
  EXPECT_STREQ("{\"Name\": \"x\"}", text.GetContent());

  host_.FailService(VelkarnPluginService_ReadHostConfiguration, VelkarnPluginErrorCode_InternalError);
  EXPECT_EQ(Velkarn::ErrorCode_InternalError, ReadHostConfiguration(text));
  // On failure, text is left null rather than holding the configuration read before.
  EXPECT_TRUE(text.IsNull());
}

TEST_F(HostServicesTest, ChangeListenerAndRoutes)
{
  EXPECT_EQ(Velkarn::ErrorCode_Success, RegisterChangeListener(CountChange));
  // Reset after registration, so only the change fired below is counted.
  changesSeen_ = 0;
  EXPECT_EQ(VelkarnPluginErrorCode_Success,
            host_.FireChange(VelkarnPluginChangeType_NewInstance, VelkarnPluginResourceType_Instance, "id"));
  EXPECT_EQ(1, changesSeen_.load());

  EXPECT_EQ(Velkarn::ErrorCode_Success, RegisterRoute("/things/([a-z]+)", AnswerEverything));

  FakeHost::RestAnswer get = host_.CallRoute(VelkarnPluginHttpMethod_Get, "/things/abc");
  EXPECT_EQ(FakeHost::RestAnswer::Kind_Answer, get.kind);
  EXPECT_EQ(std::string("a\0b", 3), get.body);
  EXPECT_EQ("application/octet-stream", get.mimeType);

  FakeHost::RestAnswer post = host_.CallRoute(VelkarnPluginHttpMethod_Post, "/things/abc");
  EXPECT_EQ(FakeHost::RestAnswer::Kind_Status, post.kind);
  EXPECT_EQ(204, post.GetHttpStatus());

  FakeHost::RestAnswer put = host_.CallRoute(VelkarnPluginHttpMethod_Put, "/things/abc");
  EXPECT_EQ(FakeHost::RestAnswer::Kind_Refused, put.kind);
  EXPECT_EQ("GET,POST", put.allowedMethods);
  EXPECT_EQ(405, put.GetHttpStatus());

  // The route pattern must match the whole URI, so an extra path segment finds no route.
  EXPECT_FALSE(host_.CallRoute(VelkarnPluginHttpMethod_Get, "/things/abc/more").routeFound);
}
