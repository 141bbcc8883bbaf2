#include "HostAccess/HostServices.h"
#include "HostAccess/VelkarnString.h"
#include "Tests/HostAccess/HostAccessFixture.h"

#include <utility>

using namespace VelkarnPlugins;

class VelkarnStringTest : public HostAccessTest
{
protected:
  // A host-allocated text, through the global-property service.
  VelkarnString HostText(const std::string& text)
  {
    host_.SetGlobalProperty(1, text);
    VelkarnString result;
    EXPECT_TRUE(ReadGlobalProperty(result, 1, ""));
    return result;
  }
};

TEST_F(VelkarnStringTest, OwnsAndReleasesTheHostText)
{
  VelkarnString text = HostText("first");
  EXPECT_EQ(1u, host_.CountOutstandingAllocations());
  EXPECT_STREQ("first", text.GetContent());

  VelkarnString moved(std::move(text));
  EXPECT_TRUE(text.IsNull());
  EXPECT_EQ(1u, host_.CountOutstandingAllocations());

  moved = HostText("second");  // the first text is released by the move
  EXPECT_EQ(1u, host_.CountOutstandingAllocations());
  std::string content;
  moved.ToString(content);
  EXPECT_EQ("second", content);

  moved.Assign(nullptr);  // releases the old text and stays empty
  EXPECT_TRUE(moved.IsNull());
  EXPECT_EQ(0u, host_.CountOutstandingAllocations());
  content = "untouched";
  moved.ToString(content);
  EXPECT_EQ("", content);
}

TEST_F(VelkarnStringTest, ToJson)
{
  Json::Value value = "previous";

  VelkarnString empty;
  EXPECT_VELKARN_ERROR(Velkarn::ErrorCode_InternalError, empty.ToJson(value));
  EXPECT_TRUE(
      host_.HasExactLog(VelkarnPluginLogSeverity_Error, "Cannot convert an empty memory buffer to JSON"));

  VelkarnString bad = HostText("{ not json");
  EXPECT_VELKARN_ERROR(Velkarn::ErrorCode_BadFileFormat, bad.ToJson(value));
  EXPECT_TRUE(host_.HasExactLog(VelkarnPluginLogSeverity_Error, "Cannot convert some memory buffer to JSON"));
  EXPECT_EQ("previous", value.asString());

  VelkarnString good = HostText("{\"a\": [1, 2]}");
  good.ToJson(value);
  EXPECT_EQ(2, value["a"][1].asInt());
}
