/*
 * Exercises the de-identification key helpers: a fingerprint made from the start of a key's
 * SHA-256 in hexadecimal, fresh 32-byte keys, strict Base64 decoding into exactly 32 bytes, and
 * storing and reading the key through global property 5470. The stored-key fixture starts the
 * plugin on a fake host before each test and, on teardown, checks that the host has no outstanding
 * allocations. The last two tests go through PluginConfiguration's Lock. They show that an
 * unusable stored key still lets the rest of the configuration load, and that a refused write
 * keeps the previous key both in memory and in storage.
 */
#include "Plugin/DeidentificationKey.h"

#include "Tests/Plugin/SynchronizationTesting.h"
#include "VelkarnFramework/Sources/Toolbox.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace SynchronizationTesting;

namespace
{
// Uses the framework's own encoder, so expected texts match exactly what the plugin stores and
// accepts.
std::string Base64(const std::string& bytes)
{
  std::string text;
  Velkarn::Toolbox::EncodeBase64(text, bytes);
  return text;
}

// 0x00, 0x01, ... 0x1f.
std::string CountingKey()
{
  // Byte i sits at position i, which keeps the key fixed across runs and makes a truncated or
  // lengthened copy differ from it.
  std::string key;
  for (int i = 0; i < 32; i++)
  {
    key += static_cast<char>(i);
  }
  return key;
}
}  // namespace

TEST(DeidentificationKey, FingerprintIsTheStartOfTheSha256OfTheKey)
{
  // Known values: SHA-256 of 32 zero bytes, and of the bytes 0 to 31.
  EXPECT_EQ("66687aadf862bd77", ComputeKeyFingerprint(std::string(32, '\0')));
  // Each fingerprint is 16 hex characters, so it covers the first 8 bytes of the digest.
  EXPECT_EQ("630dcd2966c43366", ComputeKeyFingerprint(CountingKey()));
}

TEST(DeidentificationKey, NewKeysAre32RandomBytes)
{
  std::set<std::string> keys;
  for (int i = 0; i < 20; i++)
  {
    const std::string key = MakeDeidentificationKey();
    EXPECT_EQ(32u, key.size());
    keys.insert(key);
  }
  // Twenty draws with no repeat; a key source that returned the same bytes twice would leave fewer
  // than 20 entries in the set.
  EXPECT_EQ(20u, keys.size());
}

TEST(DeidentificationKey, OnlyTheBase64Of32BytesDecodes)
{
  const std::string key = CountingKey();
  const struct
  {
    std::string text;
    bool accepted;
  } cases[] = {
      {Base64(key), true},
      {EncodeDeidentificationKey(key), true},
      {Base64(key).substr(0, Base64(key).size() - 1), true},  // padding is optional
      {Base64(key.substr(0, 31)), false},
      {Base64(key + "x"), false},
      {"", false},
      {" " + Base64(key), false},
      {Base64(key) + "\n", false},
      {"not base64 at all, not at all, not at all, not", false},
      {std::string(64, 'A'), false},  // 48 bytes
  };

  for (const auto& c : cases)
  {
    // Prefilled so the test can see that a refused decode leaves the output untouched, while an
    // accepted one replaces it with the 32 bytes.
    std::string decoded = "untouched";
    EXPECT_EQ(c.accepted, DecodeDeidentificationKey(decoded, c.text)) << c.text;
    EXPECT_EQ(c.accepted ? key : std::string("untouched"), decoded) << c.text;
  }
}

class StoredKeyTest : public ::testing::Test
{
protected:
  FakeHost* host_ = nullptr;

  void SetUp() override { host_ = &SetUpPlugin(); }

  void TearDown() override { EXPECT_EQ(0u, host_->CountOutstandingAllocations()); }
};

TEST_F(StoredKeyTest, KeyIsStoredAsBase64InItsOwnPropertyAndReadBack)
{
  std::string key = "left";
  // With nothing stored, reading returns false and also clears the output, here from "left" to
  // empty.
  EXPECT_FALSE(ReadStoredDeidentificationKey(key));
  EXPECT_TRUE(key.empty());

  StoreDeidentificationKey(CountingKey());
  std::string stored;
  // The key goes into property 5470 as Base64 text, and property 5467 stays absent.
  ASSERT_TRUE(host_->LookupGlobalProperty(stored, 5470));
  EXPECT_EQ(Base64(CountingKey()), stored);
  EXPECT_FALSE(host_->LookupGlobalProperty(stored, 5467)) << "the configuration document is not written";

  EXPECT_TRUE(ReadStoredDeidentificationKey(key));
  EXPECT_EQ(CountingKey(), key);

  // Storing anything other than 32 bytes throws; the 5-byte "short" is one example.
  EXPECT_THROW(StoreDeidentificationKey("short"), Velkarn::VelkarnException);
}

TEST_F(StoredKeyTest, UnusableStoredKeyIsAnErrorThatDoesNotQuoteIt)
{
  // Twenty bytes encode to valid Base64, so the refusal can only come from the decoded length.
  const std::string stored = Base64(CountingKey().substr(0, 20));
  host_->SetGlobalProperty(5470, stored);
  std::string key;
  try
  {
    ReadStoredDeidentificationKey(key);
    ADD_FAILURE() << "a 20-byte key was read";
  }
  catch (const Velkarn::VelkarnException& e)
  {
    EXPECT_EQ(Velkarn::ErrorCode_BadFileFormat, e.GetErrorCode());
    // The error text must not quote the stored Base64, so a partly valid key never reaches the
    // error output.
    EXPECT_EQ(std::string::npos, std::string(e.What()).find(stored));
  }

  // Loading the configuration goes on without a key, and says why.
  host_->SetGlobalProperty(5467, R"({"AutomatedDeletion": true})");
  {
    PluginConfiguration::Lock lock;
    // Loading does not throw: the key is left empty, the other settings such as AutomatedDeletion
    // still apply, and an Error log explains why.
    lock.GetConfiguration().LoadFromGlobalProperty();
    EXPECT_TRUE(lock.GetConfiguration().GetDeidentificationKey().empty());
    EXPECT_TRUE(lock.GetConfiguration().IsAutomatedDeletion());
  }
  EXPECT_TRUE(host_->HasLog(VelkarnPluginLogSeverity_Error, "Cannot read the de-identification key"));
  for (const FakeHost::LogLine& line : host_->GetLogs())
  {
    EXPECT_EQ(std::string::npos, line.message.find(stored)) << line.message;
  }
}

TEST_F(StoredKeyTest, RefusedWriteRaisesTheHostCodeAndKeepsThePreviousKey)
{
  {
    PluginConfiguration::Lock lock;
    lock.GetConfiguration().ReplaceDeidentificationKey(CountingKey());
  }
  // From here on, every global-property write fails with a database error.
  host_->FailService(VelkarnPluginService_WriteGlobalProperty, VelkarnPluginErrorCode_Database);

  {
    PluginConfiguration::Lock lock;
    try
    {
      lock.GetConfiguration().ReplaceDeidentificationKey(std::string(32, 'k'));
      ADD_FAILURE() << "the refused write was not reported";
    }
    catch (const Velkarn::VelkarnException& e)
    {
      // The host's database error comes through as the framework's matching error code.
      EXPECT_EQ(Velkarn::ErrorCode_Database, e.GetErrorCode());
    }
    EXPECT_EQ(CountingKey(), lock.GetConfiguration().GetDeidentificationKey());
  }
  // The published settings and property 5470 both still hold the first key, so the failed
  // replacement changed nothing anywhere.
  EXPECT_EQ(CountingKey(), PluginConfiguration::GetSettings()->deidentificationKey);
  std::string stored;
  ASSERT_TRUE(host_->LookupGlobalProperty(stored, 5470));
  EXPECT_EQ(Base64(CountingKey()), stored);
}
