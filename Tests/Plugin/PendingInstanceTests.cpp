#include "Plugin/PendingInstance.h"

#include <gtest/gtest.h>

#include <string>

// Identifiers are kept inside the element up to a length and in a string of
// their own beyond: both sides of that limit, and both constructors, must
// give back the identifier byte for byte.
TEST(PendingInstance, KeepsIdentifiersOfEveryLengthVerbatim)
{
  const std::string hostId = "3c5e2b1a-9f0d4e7c-b8a61d2f-0e4c7b9a-5d3f1e8c";
  const std::string identifiers[] = {"",
                                     "a",
                                     hostId,
                                     std::string(63, 'x'),
                                     std::string(64, 'y'),
                                     std::string(65, 'z'),
                                     hostId + "/" + hostId + "/" + hostId,
                                     std::string("with\0nul", 8)};

  for (const std::string& id : identifiers)
  {
    const PendingInstance fromString(id, true);
    EXPECT_EQ(id, fromString.GetInstanceId()) << id.size();
    EXPECT_TRUE(fromString.IsReplay());

    if (id.find('\0') == std::string::npos)
    {
      const PendingInstance fromText(id.c_str(), false);
      EXPECT_EQ(id, fromText.GetInstanceId()) << id.size();
      EXPECT_FALSE(fromText.IsReplay());
    }
  }
}
