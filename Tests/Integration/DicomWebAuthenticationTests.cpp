// End to end: the plug-in of a real host sends to a DICOMweb store (a second
// host's DICOMweb module) behind an HTTPS relay that requires credentials,
// obtained from a real token endpoint when the method needs a token.

#include "Tests/Harness/HostProcess.h"
#include "Tests/Harness/TemporaryDirectory.h"
#include "Tests/Harness/TestCertificates.h"
#include "Tests/Integration/CloudTestBed.h"
#include "Tests/Integration/HostRestHelpers.h"
#include "Tests/Integration/OAuthTokenEndpoint.h"
#include "Tests/Integration/TokenCheckingRelay.h"
#include "Tests/Integration/ZenbarApiClient.h"
#include "Tests/Plugin/TestKeyPairs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace ZenbarIntegration;

namespace
{
const char* const HOST_NAME = "dicomweb.zenbar.test";
const char* const BASIC_PASSWORD = "basic-password-6f1c";
const char* const BASIC_AUTHORIZATION =
    "Basic emVuYmFyOmJhc2ljLXBhc3N3b3JkLTZmMWM=";  // zenbar:BASIC_PASSWORD
const char* const FIXED_TOKEN = "fixed-token-93ab27";
const char* const CLIENT_ID = "zenbar-site";
const char* const CLIENT_SECRET = "client-secret-e41d09";
const char* const SERVICE_ACCOUNT = "zenbar@project.example.com";

std::string ReadFile(const std::string& path)
{
  std::ifstream stream(path);
  std::stringstream content;
  content << stream.rdbuf();
  return content.str();
}

// The connect request of a DICOMweb destination at "root" with "fields".
Json::Value MakeRequest(const std::string& root, const std::map<std::string, std::string>& fields)
{
  // The "dicomweb" id selects the destination kind. The fields are copied after "Url", so a field
  // with that name would replace root.
  Json::Value request(Json::objectValue);
  request["id"] = "dicomweb";
  request["Url"] = root;
  for (const auto& field : fields)
  {
    request[field.first] = field.second;
  }
  return request;
}

// A client certificate signed by the test authority, and its key (PEM texts).
std::pair<std::string, std::string> MakeClientCertificate(const std::string& folder,
                                                          const TestHarness::TestCertificates& authority)
{
  const std::string key = folder + "/client-key.pem";
  const std::string request = folder + "/client.csr";
  const std::string certificate = folder + "/client.pem";
  const std::string extensions = folder + "/client.ext";
  // The extensions make the signed certificate a non-CA leaf meant for client authentication. The
  // temporary stream is flushed and closed at the end of this statement, so the file is complete
  // before openssl reads it.
  std::ofstream(extensions) << "basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n";
  // The first command makes an unencrypted 2048-bit RSA key and a signing request. The second
  // signs that request with the shared test authority for two days. Every path is single-quoted so
  // the shell treats each as one word.
  const std::string commands = "openssl req -newkey rsa:2048 -nodes -subj '/CN=zenbar-client' -keyout '" +
                               key + "' -out '" + request + "' && openssl x509 -req -days 2 -in '" + request +
                               "' -CA '" + authority.caCertificate + "' -CAkey '" + authority.caKey +
                               "' -CAcreateserial -extfile '" + extensions + "' -out '" + certificate + "'";
  // Output of both commands is discarded. A non-zero status from either step, joined by &&, throws
  // instead of handing back files that were never written.
  if (std::system(("(" + commands + ") > /dev/null 2>&1").c_str()) != 0)
  {
    throw std::runtime_error("openssl cannot make a client certificate");
  }
  return {ReadFile(certificate), ReadFile(key)};
}

class DicomWebAuthenticationTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The certificates are shared between tests and issued for HOST_NAME. The relay and the token
    // endpoint both present the server pair, so the local host's trust in the one CA covers them
    // both.
    certificates_ = &TestHarness::GetSharedTestCertificates(HOST_NAME);

    // The store host enables its DICOMweb module at "/dicom-web/", the same path that GetRoot
    // appends to the relay's URL.
    Json::Value store(Json::objectValue);
    store["Name"] = "Store";
    store["DicomWeb"]["Enable"] = true;
    store["DicomWeb"]["Root"] = "/dicom-web/";
    store_ = std::make_unique<TestHarness::HostProcess>(store);

    tokens_ =
        std::make_unique<OAuthTokenEndpoint>(certificates_->serverCertificate, certificates_->serverKey);
    tokens_->RegisterClient(CLIENT_ID, CLIENT_SECRET);
    // The private key is kept as PEM text for two uses: the service-account key file embeds it,
    // and one line of it serves as a search needle for leaks.
    serviceAccountKey_ = TestKeyPairs::MakeRsaKey();
    tokens_->RegisterServiceAccount(SERVICE_ACCOUNT, TestKeyPairs::GetPublicKey(serviceAccountKey_));

    // The empty client CA means this relay asks for no client certificate. It must be built after
    // store_, whose port it forwards to, and after tokens_, whose pointer its check captures.
    relay_ = MakeRelay("");

    local_ = std::make_unique<TestHarness::HostProcess>(
        MakeLocalConfiguration(certificates_->caCertificate, HOST_NAME, 443));
    // api_ is declared last, so it is destroyed first, while the host it talks to still exists.
    api_ = std::make_unique<ZenbarApiClient>(*local_);
  }

  // Accepts the fixed credentials, and the tokens the endpoint granted
  // while they are valid.
  std::unique_ptr<TokenCheckingRelay> MakeRelay(const std::string& clientCa)
  {
    auto relay = std::make_unique<TokenCheckingRelay>(certificates_->serverCertificate,
                                                      certificates_->serverKey, store_->GetPort(), clientCa);
    // The raw pointer stays valid because the members are destroyed in reverse order: relay_ is
    // declared after tokens_, so it goes first, and the relay built in the mutual-TLS test is a
    // local that dies before the fixture.
    OAuthTokenEndpoint* tokens = tokens_.get();
    relay->SetCheck(
        [tokens](const std::string& authorization)
        {
          // Three headers pass: the exact Basic header, a Bearer header carrying the fixed token,
          // or any header starting with "Bearer " whose remainder, after those seven characters,
          // the endpoint reports as currently valid. compare returns non-zero for a shorter
          // header, so no out-of-range substr is reached.
          return authorization == BASIC_AUTHORIZATION ||
                 authorization == std::string("Bearer ") + FIXED_TOKEN ||
                 (authorization.compare(0, 7, "Bearer ") == 0 && tokens->IsValid(authorization.substr(7)));
        });
    return relay;
  }

  std::string GetRoot(const TokenCheckingRelay& relay) const { return relay.GetUrl() + "/dicom-web/"; }

  // The key file uses the service-account JSON layout with token_uri pointing at the test
  // endpoint. The plug-in's signed request therefore reaches the endpoint, which checks it against
  // the public key registered in SetUp.
  std::string GetServiceAccountKeyFile() const
  {
    Json::Value key;
    key["type"] = "service_account";
    key["project_id"] = "project";
    key["private_key_id"] = "key-1";
    key["private_key"] = serviceAccountKey_;
    key["client_email"] = SERVICE_ACCOUNT;
    key["token_uri"] = tokens_->GetUrl();
    return key.toStyledString();
  }

  // Stores one new instance in the local host; its identifier.
  std::string StoreOneInstance() const { return StoreInstance(api_->GetHostClient(), MakeTestInstance()); }

  size_t CountStoredInstances() const
  {
    return ListInstances(TestHarness::HttpTestClient(store_->GetBaseUrl())).size();
  }

  bool IsTagged(const std::string& id) const
  {
    std::string tag;
    // An existing but empty tag does not count as tagged.
    return LookupSynchronizationTag(tag, api_->GetHostClient(), id) && !tag.empty();
  }

  // Everything the plug-in showed: the local log and its API's answers.
  std::string CollectWhatWasShown(const std::string& answers) const
  {
    // Everything is concatenated into one string, so a single find per secret covers the log, the
    // test-connection answers and the three API bodies.
    return local_->GetLog() + answers + api_->Get("status").body + api_->Get("destinations").body +
           api_->Get("failures").body;
  }

  const TestHarness::TestCertificates* certificates_ = nullptr;
  std::unique_ptr<TestHarness::HostProcess> store_;
  std::unique_ptr<OAuthTokenEndpoint> tokens_;
  std::string serviceAccountKey_;
  std::unique_ptr<TokenCheckingRelay> relay_;
  std::unique_ptr<TestHarness::HostProcess> local_;
  std::unique_ptr<ZenbarApiClient> api_;
};

TEST_F(DicomWebAuthenticationTest, EachMethodDeliversABatchThatIsTaggedAndNoSecretIsShown)
{
  const std::string root = GetRoot(*relay_);
  const struct
  {
    const char* method;
    std::map<std::string, std::string> fields;
  } cases[] = {
      {"basic", {{"authentication", "basic"}, {"username", "zenbar"}, {"secret", BASIC_PASSWORD}}},
      {"bearer", {{"authentication", "bearer"}, {"secret", FIXED_TOKEN}}},
      {"client-credentials",
       {{"authentication", "client-credentials"},
        {"token-url", tokens_->GetUrl()},
        {"client-id", CLIENT_ID},
        {"secret", CLIENT_SECRET},
        {"scope", "dicom.write"}}},
      {"service-account",
       {{"authentication", "service-account"}, {"secret", GetServiceAccountKeyFile()}, {"scope", "dicom"}}},
  };

  // Each test-connection answer is kept so that the final secret search covers it too.
  std::string answers;
  uint64_t sent = 0;
  for (const auto& testCase : cases)
  {
    SCOPED_TRACE(testCase.method);
    const Json::Value request = MakeRequest(root, testCase.fields);

    const TestHarness::HttpTestAnswer test = api_->Post("test-connection", request.toStyledString());
    answers += test.body;
    EXPECT_EQ(Json::Value(true), test.ToJson()["success"]) << test.body;

    // Each case connects a new destination and sends one instance. sent therefore grows 1, 2, 3,
    // 4, and the store, which keeps earlier instances, must hold exactly that many.
    api_->Connect(request);
    const std::string id = StoreOneInstance();
    api_->WaitForCounter("InstancesSuccess", ++sent);
    EXPECT_EQ(sent, CountStoredInstances());
    EXPECT_TRUE(IsTagged(id));
  }
  EXPECT_EQ(0u, api_->GetCounter("InstancesError"));
  // Basic and bearer request no token, so the two grants are one per token-based method.
  EXPECT_EQ(2u, tokens_->CountGrants());  // The connection test's token serves the batch too
  // No refusal means every header the plug-in sent, for every method, passed the relay's check.
  EXPECT_EQ(0u, relay_->CountRefused());

  // A line of the private key's Base64 body stands for the whole key
  std::istringstream keyLines(serviceAccountKey_);
  std::string keyLine;
  // The first getline consumes the PEM header line, so the second one reads the first Base64 line
  // of the body.
  std::getline(keyLines, keyLine);
  std::getline(keyLines, keyLine);

  // Adding 6 skips the "Basic " scheme prefix, so the needle is the encoded credentials alone.
  std::vector<std::string> secrets = {BASIC_PASSWORD, BASIC_AUTHORIZATION + 6, FIXED_TOKEN, CLIENT_SECRET,
                                      keyLine};
  // Both granted access tokens count as secrets as well.
  for (const std::string& token : tokens_->GetGrantedTokens())
  {
    secrets.push_back(token);
  }
  const std::string shown = CollectWhatWasShown(answers);
  for (const std::string& secret : secrets)
  {
    EXPECT_EQ(std::string::npos, shown.find(secret)) << secret;
  }
}

TEST_F(DicomWebAuthenticationTest, AnExpiredTokenIsRenewedOnce)
{
  api_->Connect(MakeRequest(GetRoot(*relay_), {{"authentication", "client-credentials"},
                                               {"token-url", tokens_->GetUrl()},
                                               {"client-id", CLIENT_ID},
                                               {"secret", CLIENT_SECRET}}));
  StoreOneInstance();
  api_->WaitForCounter("InstancesSuccess", 1);
  // The first batch obtained exactly one token.
  EXPECT_EQ(1u, tokens_->CountGrants());

  // Expired before the plug-in expects it: the store refuses it once
  tokens_->ExpireAll();
  // The relay refuses the stale token once. The plug-in then asks for a new grant and retries, so
  // the instance still arrives: one refusal, a second grant and no error.
  const std::string id = StoreOneInstance();
  api_->WaitForCounter("InstancesSuccess", 2);
  EXPECT_TRUE(IsTagged(id));
  EXPECT_EQ(2u, CountStoredInstances());
  EXPECT_EQ(2u, tokens_->CountGrants());
  EXPECT_EQ(1u, relay_->CountRefused());
  EXPECT_EQ(0u, api_->GetCounter("InstancesError"));
}

// Verify asks the store through the same token: an instance deleted at the
// store is found missing, queued again and delivered again.
TEST_F(DicomWebAuthenticationTest, VerifyAsksTheStoreWithTheTokenAndSendsWhatItLost)
{
  api_->Connect(MakeRequest(GetRoot(*relay_), {{"authentication", "client-credentials"},
                                               {"token-url", tokens_->GetUrl()},
                                               {"client-id", CLIENT_ID},
                                               {"secret", CLIENT_SECRET}}));
  StoreOneInstance();
  StoreOneInstance();
  api_->WaitForCounter("InstancesSuccess", 2);

  const TestHarness::HttpTestClient store(store_->GetBaseUrl());
  // held keeps the store's identifiers for later comparison. The first in set order is then
  // deleted directly at the store, bypassing the relay and its token check.
  const std::set<std::string> held = ListInstances(store);
  ASSERT_EQ(2u, held.size());
  ASSERT_EQ(200, store.Delete("/instances/" + *held.begin()).status);

  api_->PostOk("verify");
  // The status is polled until verification is no longer "Running". It must then report "Done"
  // rather than another end state.
  const Json::Value status =
      api_->WaitForStatus([](const Json::Value& s) { return s["Verification"].asString() != "Running"; },
                          "the verification's end");
  EXPECT_EQ("Done", status["Verification"].asString()) << status;
  EXPECT_EQ(1u, status["InstancesMissing"].asUInt64()) << status;
  EXPECT_EQ(1u, status["InstancesQueuedAgain"].asUInt64()) << status;
  api_->WaitForCounter("InstancesSuccess", 3);
  // The re-sent copy must reappear under the same store identifier, leaving the store's list
  // exactly as before the deletion.
  EXPECT_EQ(held, ListInstances(store));
  EXPECT_EQ(0u, relay_->CountRefused());
}

TEST_F(DicomWebAuthenticationTest, ARefusingTokenEndpointGivesItsReason)
{
  const char* const WRONG_SECRET = "wrong-secret-77c2";
  // test-connection must give this exact text. The status only has to contain it, since it is
  // matched with find.
  const char* const REASON = "The token endpoint refused the client credentials (HTTP 401).";
  const Json::Value request = MakeRequest(GetRoot(*relay_), {{"authentication", "client-credentials"},
                                                             {"token-url", tokens_->GetUrl()},
                                                             {"client-id", CLIENT_ID},
                                                             {"secret", WRONG_SECRET}});

  const TestHarness::HttpTestAnswer test = api_->Post("test-connection", request.toStyledString());
  EXPECT_EQ(Json::Value(false), test.ToJson()["success"]);
  EXPECT_EQ(REASON, test.ToJson()["details"].asString());

  // The destination is connected despite the failed test, so the batch itself meets the refusal.
  api_->Connect(request);
  StoreOneInstance();
  const Json::Value status = api_->WaitForStatus(
      [REASON](const Json::Value& s)
      {
        return s["LastError"].isObject() &&
               s["LastError"]["Reason"].asString().find(REASON) != std::string::npos;
      },
      "the token endpoint's refusal as the last error");
  EXPECT_EQ(0u, status["InstancesSuccess"].asUInt64());
  EXPECT_EQ(0u, CountStoredInstances());
  EXPECT_EQ(0u, relay_->CountForwarded());  // Nothing went to the store without a token
  EXPECT_EQ(0u, tokens_->CountGrants());
  // At least two refusals: one for the connection test and at least one for the batch's attempt to
  // get a token.
  EXPECT_GE(tokens_->CountRefusals(), 2u);

  // Even a wrong secret must never be shown.
  EXPECT_EQ(std::string::npos, CollectWhatWasShown(test.body).find(WRONG_SECRET));
}

TEST_F(DicomWebAuthenticationTest, AClientCertificateReachesAListenerThatRequiresOne)
{
  TestHarness::TemporaryDirectory folder;
  const auto clientCertificate = MakeClientCertificate(folder.GetPath(), *certificates_);
  // This relay requires a client certificate signed by the test CA. It checks headers like the
  // fixture's relay and is destroyed at the end of the test.
  const std::unique_ptr<TokenCheckingRelay> mutualTls = MakeRelay(certificates_->caCertificate);
  const std::string root = GetRoot(*mutualTls);

  // Without a certificate the handshake fails
  const Json::Value withoutCertificate =
      MakeRequest(root, {{"authentication", "bearer"}, {"secret", FIXED_TOKEN}});
  const TestHarness::HttpTestAnswer refused =
      api_->Post("test-connection", withoutCertificate.toStyledString());
  EXPECT_EQ(Json::Value(false), refused.ToJson()["success"]) << refused.body;
  // Nothing is forwarded because the TLS handshake fails before any HTTP request reaches the
  // relay's check.
  EXPECT_EQ(0u, mutualTls->CountForwarded());

  // The certificate and key go inline as PEM text in the connect fields, alongside the bearer
  // credentials.
  const Json::Value request = MakeRequest(root, {{"authentication", "bearer"},
                                                 {"secret", FIXED_TOKEN},
                                                 {"client-certificate", clientCertificate.first},
                                                 {"client-key", clientCertificate.second}});
  const TestHarness::HttpTestAnswer test = api_->Post("test-connection", request.toStyledString());
  EXPECT_EQ(Json::Value(true), test.ToJson()["success"]) << test.body;

  api_->Connect(request);
  const std::string id = StoreOneInstance();
  api_->WaitForCounter("InstancesSuccess", 1);
  EXPECT_TRUE(IsTagged(id));
  EXPECT_EQ(1u, CountStoredInstances());

  // The client key is never shown
  std::istringstream keyLines(clientCertificate.second);
  std::string keyLine;
  // The first getline skips the PEM header, so the needle is a line of the key's Base64 body.
  std::getline(keyLines, keyLine);
  std::getline(keyLines, keyLine);
  EXPECT_EQ(std::string::npos, CollectWhatWasShown(test.body).find(keyLine));
}
}  // namespace
