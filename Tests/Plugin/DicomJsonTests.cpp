/*
 * Checks that LookupSopInstanceUid succeeds only when the value is an object whose "MainDicomTags"
 * object holds "SOPInstanceUID" as a string, empty included. On any other shape it must report
 * failure and leave the output untouched.
 */
#include "Plugin/DicomJson.h"

#include <json/reader.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
Json::Value ParseJson(const std::string& text)
{
  Json::Value value;
  std::string errors;
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  // A parse failure marks the test failed but still returns whatever value the reader left.
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
  return value;
}

TEST(DicomJson, LooksUpTheSopInstanceUidOfADescription)
{
  struct Case
  {
    std::string description;
    bool found;
    std::string uid;
  };

  const std::vector<Case> cases = {
      {R"({"ID": "a", "MainDicomTags": {"SOPInstanceUID": "1.2.840.5", "InstanceNumber": "3"}})", true,
       "1.2.840.5"},
      {R"({"MainDicomTags": {"SOPInstanceUID": ""}})", true, ""},
      {R"({"MainDicomTags": {"SOPInstanceUID": 1.2}})", false, ""},
      {R"({"MainDicomTags": {"SOPInstanceUID": null}})", false, ""},
      {R"({"MainDicomTags": {}})", false, ""},
      {R"({"MainDicomTags": ["1.2"]})", false, ""},
      {R"({"MainDicomTags": "1.2"})", false, ""},
      {R"({"SOPInstanceUID": "1.2"})", false, ""},
      {R"([{"MainDicomTags": {"SOPInstanceUID": "1.2"}}])", false, ""},
      {R"("1.2")", false, ""},
      {R"(null)", false, ""},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.description);
    // Seeded with a sentinel, so a failed lookup is proven not to write and a found empty UID is
    // told apart from no write.
    std::string uid = "untouched";
    EXPECT_EQ(c.found, LookupSopInstanceUid(uid, ParseJson(c.description)));
    EXPECT_EQ(c.found ? c.uid : "untouched", uid);
  }
}
}  // namespace
