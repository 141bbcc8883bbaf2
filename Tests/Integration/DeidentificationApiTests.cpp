// The de-identification settings and key over a real host loading the real
// plug-in, with a managed server as destination: the key never shows in an
// answer (but the one that made it) nor in a log line; an instance whose
// pixels may show identifying text does not leave the host; what leaves is
// de-identified, under keyed pseudonyms, while the original stays as it was;
// the preview and the way back need the host's credentials like every route.

#include "Tests/Integration/CloudTestBed.h"
#include "Tests/Integration/HostRestHelpers.h"

#include "Tests/Harness/DicomGenerator.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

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

TEST(DeidentificationApi, KeyNeverShowsInAnAnswerOrALogLineAndPossiblyBurnedInPixelsStay)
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

  // Two secondary captures (their pixels may show text) arrive: refused,
  // listed, nothing reaches the destination.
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
  EXPECT_EQ("may hold identifying text in its pixels", failures[0]["Reason"].asString()) << failures;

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

namespace
{
// "2.25." and the decimal value of the first 128 bits, read big-endian, of
// HMAC-SHA-256(key, uid): the pseudonym the destination must receive.
std::string ComputePseudonym(const std::string& keyHex, const std::string& uid)
{
  std::string key;
  for (size_t i = 0; i + 1 < keyHex.size(); i += 2)
  {
    key += static_cast<char>(std::stoi(keyHex.substr(i, 2), nullptr, 16));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(uid.data()), uid.size(), digest, &length);
  unsigned __int128 value = 0;
  for (int i = 0; i < 16; i++)
  {
    value = (value << 8) | digest[i];
  }
  std::string decimal;
  do
  {
    decimal.insert(decimal.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return "2.25." + decimal;
}
}  // namespace

TEST(DeidentificationApi, WhatLeavesIsDeidentifiedUnderTheSamePseudonymsAndTheOriginalStays)
{
  CloudTestBed bed;
  const ZenbarApiClient& api = bed.GetApi();
  api.Connect(bed.MakeManagedServerRequest());
  ASSERT_EQ(
      200,
      api.Post("deidentification/key", std::string("{\"Key\": \"") + IMPORTED_KEY_BASE64 + "\"}").status);
  ASSERT_EQ(200, api.Post("deidentification", R"({"Enabled": true})").status);

  // A CT image: its pixels are not expected to hold text.
  TestHarness::DicomInstanceSpec spec;
  spec.sopClassUid = "1.2.840.10008.5.1.4.1.1.2";
  spec.sopInstanceUid = "1.2.826.0.1.3680043.10.1024.1";
  spec.seriesInstanceUid = "1.2.826.0.1.3680043.10.1024.2";
  spec.studyInstanceUid = "1.2.826.0.1.3680043.10.1024.3";
  spec.patientId = "PATIENT-7731";
  spec.patientName = "Doe^Jane";
  const std::string original = TestHarness::MakeDicomInstance(spec);
  const TestHarness::HttpTestClient local = bed.GetLocalClient();
  const std::string id = StoreInstance(local, original);
  Json::Value status = api.WaitForStatus(
      [](const Json::Value& s) { return s["InstancesSuccess"].asUInt64() == 1; }, "the instance delivered");
  EXPECT_EQ(1u, status["InstancesDeidentified"].asUInt64());

  const TestHarness::HttpTestClient remote = bed.GetRemoteClient();
  const std::set<std::string> received = ListInstances(remote);
  ASSERT_EQ(1u, received.size());
  const std::string sent = GetInstanceFile(remote, *received.begin());
  for (const std::string& identifying : {spec.sopInstanceUid, spec.seriesInstanceUid, spec.studyInstanceUid,
                                         spec.patientId, std::string("Doe^Jane"), std::string("Doe")})
  {
    EXPECT_EQ(std::string::npos, sent.find(identifying)) << identifying << " left the host";
  }
  const Json::Value tags = remote.Get("/instances/" + *received.begin()).ToJson();
  EXPECT_EQ(ComputePseudonym(IMPORTED_KEY_HEX, spec.sopInstanceUid),
            tags["MainDicomTags"]["SOPInstanceUID"].asString())
      << tags;
  EXPECT_NE(std::string::npos, sent.find(ComputePseudonym(IMPORTED_KEY_HEX, spec.studyInstanceUid)));

  // The original is untouched and tagged as sent.
  EXPECT_EQ(original, GetInstanceFile(local, id));
  std::string tag;
  EXPECT_TRUE(LookupSynchronizationTag(tag, local, id));

  // A forced replay sends the same pseudonyms: the destination still holds one instance.
  api.ForceReplay();
  api.WaitForStatus([](const Json::Value& s) { return s["InstancesSuccess"].asUInt64() == 2; },
                    "the instance delivered again");
  EXPECT_EQ(received, ListInstances(remote));
  EXPECT_EQ(sent, GetInstanceFile(remote, *received.begin()));
}

TEST(DeidentificationApi, PreviewAndWayBackNeedTheHostsCredentials)
{
  Json::Value configuration = MakeLocalConfiguration(
      TestHarness::GetSharedTestCertificates(MANAGED_SERVER_HOST).caCertificate, MANAGED_SERVER_HOST, 1);
  configuration["AuthenticationEnabled"] = true;
  configuration["RegisteredUsers"]["admin"] = "preview-password";
  TestHarness::HostProcess host(configuration);

  TestHarness::HttpTestClient client(host.GetBaseUrl());
  const std::string root = "/plugins/zenbar-cloud/api/deidentification/";
  const std::string request = R"({"StudyInstanceUIDs": ["2.25.1"]})";
  EXPECT_EQ(401, client.Get(root + "preview/0000-unknown").status);
  EXPECT_EQ(401, client.Post(root + "reidentify", request).status);

  // With them, the plug-in answers: no key has been made yet.
  client.SetCredentials("admin", "preview-password");
  EXPECT_EQ(409, client.Get(root + "preview/0000-unknown").status);
  EXPECT_EQ(409, client.Post(root + "reidentify", request).status);
}
