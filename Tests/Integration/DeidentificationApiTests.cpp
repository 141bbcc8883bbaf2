// The de-identification settings and key over a real host loading the real
// plug-in, with a managed server as destination: the key never shows in an
// answer (but the one that made it) nor in a log line, and while this version
// cannot de-identify, nothing leaves the host with de-identification on.

#include "Tests/Integration/CloudTestBed.h"
#include "Tests/Integration/HostRestHelpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace ZenbarIntegration;

namespace
{
// 32 bytes that a test can recognise, in Base64 and in hexadecimal.
const char* const IMPORTED_KEY_BASE64 = "SW1wb3J0ZWQga2V5IG9mIHRoZSBzZWNvbmQgc2l0ZSE=";
const char* const IMPORTED_KEY_HEX = "496d706f72746564206b6579206f6620746865207365636f6e64207369746521";

std::string DecodeToHex(const std::string& base64)
{
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned int buffer = 0;
  int bits = 0;
  for (const char c : base64)
  {
    const size_t value = alphabet.find(c);
    if (value == std::string::npos)
    {
      break;
    }
    buffer = (buffer << 6) | static_cast<unsigned int>(value);
    bits += 6;
    if (bits >= 8)
    {
      bits -= 8;
      bytes += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  std::string hex;
  for (const char b : bytes)
  {
    char digits[3];
    std::snprintf(digits, sizeof(digits), "%02x", static_cast<unsigned char>(b));
    hex += digits;
  }
  return hex;
}
}  // namespace

TEST(DeidentificationApi, KeyNeverShowsInAnAnswerOrALogLineAndNothingLeavesWhileOn)
{
  CloudTestBed bed;
  const ZenbarApiClient& api = bed.GetApi();
  api.Connect(bed.MakeManagedServerRequest());

  // Turned on: a key is made and stored, shown by its fingerprint only.
  TestHarness::HttpTestAnswer enabled = api.Post("deidentification", R"({"Enabled": true})");
  ASSERT_EQ(200, enabled.status) << enabled.body;
  const std::string firstFingerprint = enabled.ToJson()["KeyFingerprint"].asString();
  EXPECT_EQ(16u, firstFingerprint.size());

  // A new key is answered once; an imported one is not answered at all.
  const TestHarness::HttpTestAnswer made = api.Post("deidentification/key", R"({"New": true})");
  ASSERT_EQ(200, made.status) << made.body;
  const std::string madeKey = made.ToJson()["Key"].asString();
  ASSERT_EQ(44u, madeKey.size()) << made.body;
  EXPECT_NE(firstFingerprint, made.ToJson()["KeyFingerprint"].asString());
  const TestHarness::HttpTestAnswer imported =
      api.Post("deidentification/key", std::string("{\"Key\": \"") + IMPORTED_KEY_BASE64 + "\"}");
  ASSERT_EQ(200, imported.status) << imported.body;
  const std::string importedFingerprint = imported.ToJson()["KeyFingerprint"].asString();
  const TestHarness::HttpTestAnswer refused =
      api.Post("deidentification/key", std::string("{\"Key\": \"") + madeKey.substr(0, 40) + "\"}");
  EXPECT_EQ(400, refused.status) << refused.body;

  // Two instances arrive: refused, listed, nothing reaches the destination.
  const TestHarness::HttpTestClient local = bed.GetLocalClient();
  StoreInstance(local, MakeTestInstance(1000));
  StoreInstance(local, MakeTestInstance(2000));
  const Json::Value status = api.WaitForStatus(
      [](const Json::Value& s) { return s["InstancesDeidentificationRefused"].asUInt64() == 2; },
      "two instances refused for de-identification");
  EXPECT_EQ(2u, status["InstancesError"].asUInt64());
  EXPECT_EQ(0u, status["InstancesSuccess"].asUInt64());
  EXPECT_EQ(0u, status["InstancesDeidentified"].asUInt64());
  EXPECT_TRUE(ListInstances(bed.GetRemoteClient()).empty());
  const Json::Value failures = api.Get("failures").ToJson();
  ASSERT_EQ(2u, failures.size());
  EXPECT_NE(std::string::npos, failures[0]["Reason"].asString().find("cannot de-identify")) << failures;

  // The key survives a restart.
  bed.RestartLocal();
  const TestHarness::HttpTestClient restarted = bed.GetLocalClient();
  EXPECT_EQ(importedFingerprint, api.Get("deidentification").ToJson()["KeyFingerprint"].asString());

  // Every answer but "made", and every log line of both hosts.
  std::vector<std::string> texts = {enabled.body, imported.body, refused.body, bed.GetLocal().GetLog(),
                                    bed.GetRemote().GetLog()};
  for (const char* route : {"status", "failures", "deidentification", "destinations"})
  {
    texts.push_back(api.Get(route).body);
  }
  texts.push_back(restarted.Get("/plugins/zenbar-cloud/metrics").body);
  texts.push_back(restarted.Get("/properties/5470").body);
  EXPECT_EQ(404, restarted.Get("/properties/5470").status);

  for (const std::string& secret : {madeKey, madeKey.substr(0, 40), DecodeToHex(madeKey),
                                    std::string(IMPORTED_KEY_BASE64), std::string(IMPORTED_KEY_HEX)})
  {
    for (const std::string& text : texts)
    {
      EXPECT_EQ(std::string::npos, text.find(secret)) << secret << " in:\n" << text.substr(0, 2000);
    }
  }
  EXPECT_EQ(IMPORTED_KEY_HEX, DecodeToHex(IMPORTED_KEY_BASE64)) << "the decoder of this test";
  EXPECT_TRUE(bed.GetLocal().LogContains("audit: deidentification key imported with fingerprint " +
                                         importedFingerprint));
}
