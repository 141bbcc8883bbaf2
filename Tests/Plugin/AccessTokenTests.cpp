#include "Plugin/AccessTokenCache.h"
#include "Plugin/AccessTokenSource.h"
#include "Plugin/AuthenticationSettings.h"
#include "Plugin/DicomWebClient.h"
#include "Plugin/RequestAuthentication.h"
#include "Tests/FakeHost/FakeHostInstall.h"
#include "Tests/Plugin/TestKeyPairs.h"
#include "Tests/Plugin/TransferClientTesting.h"
#include "VelkarnFramework/Sources/Toolbox.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace TransferClientTesting;

namespace
{
typedef AccessTokenCache::Clock Clock;

TEST(AccessTokenCache, ServesATokenUntilAMinuteBeforeItExpires)
{
  Clock::time_point now = Clock::now();
  AccessTokenCache cache([&now] { return now; });
  std::string token;

  EXPECT_FALSE(cache.Lookup(token, "a"));
  cache.Store("a", "token-a", std::chrono::seconds(3600));
  cache.Store("b", "token-b", std::chrono::seconds(60));  // No time to use it twice

  now += std::chrono::seconds(3539);
  ASSERT_TRUE(cache.Lookup(token, "a"));
  EXPECT_EQ("token-a", token);
  EXPECT_FALSE(cache.Lookup(token, "b"));

  now += std::chrono::seconds(1);
  EXPECT_FALSE(cache.Lookup(token, "a"));
}

TEST(AccessTokenCache, ForgetsOnlyTheTokenThatWasRefused)
{
  AccessTokenCache cache;
  std::string token;
  cache.Store("a", "old", std::chrono::seconds(3600));
  cache.Store("a", "new", std::chrono::seconds(3600));  // Another thread renewed it

  cache.Forget("a", "old");
  ASSERT_TRUE(cache.Lookup(token, "a"));
  EXPECT_EQ("new", token);

  cache.Forget("a", "new");
  EXPECT_FALSE(cache.Lookup(token, "a"));
}

const char* const TOKEN_URL = "https://login.example.com/oauth2/token";
const char* const CLIENT_SECRET = "client-secret-value";

std::map<std::string, std::string> ClientCredentials()
{
  return {{SETTING_METHOD, AUTHENTICATION_CLIENT_CREDENTIALS},
          {SETTING_TOKEN_URL, TOKEN_URL},
          {SETTING_CLIENT_ID, "zenbar site"},
          {SETTING_CLIENT_SECRET, CLIENT_SECRET},
          {SETTING_SCOPE, "dicom.write"}};
}

FakeHost::RemoteHttpAnswer TokenAnswer(const std::string& token, int expiresIn)
{
  Json::Value answer;
  answer["access_token"] = token;
  answer["token_type"] = "Bearer";
  answer["expires_in"] = expiresIn;
  return JsonAnswer(answer);
}

FakeHost::RemoteHttpAnswer StatusAnswer(uint16_t status)
{
  FakeHost::RemoteHttpAnswer answer;
  answer.code = VelkarnPluginErrorCode_NetworkProtocol;
  answer.status = status;
  return answer;
}

Json::Value Acknowledgement(const std::string& uid)
{
  Json::Value item;
  item["00081155"]["vr"] = "UI";
  item["00081155"]["Value"].append(uid);
  Json::Value answer;
  answer["00081199"]["vr"] = "SQ";
  answer["00081199"]["Value"].append(item);
  return answer;
}

// A token endpoint that hands out "token-1", "token-2", ... and a DICOMweb
// server that accepts only the tokens listed in "accepted".
class AuthenticatedDestinationTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    host_ = &InstallFakeHost();
    host_->SetRemoteHttpHandler(
        [this](const FakeHost::RemoteHttpRequest& request, const _VelkarnPluginCallRemoteHttp&)
        {
          if (request.url == TOKEN_URL)
          {
            if (tokenStatus_ != 200)
            {
              return StatusAnswer(tokenStatus_);
            }
            return TokenAnswer("token-" + std::to_string(++issued_), 3600);
          }
          const std::optional<std::string> authorization = request.FindHeader("Authorization");
          if (!authorization || accepted_.count(*authorization) == 0)
          {
            return StatusAnswer(401);
          }
          return request.method == VelkarnPluginHttpMethod_Get ? JsonAnswer(Json::Value(Json::arrayValue))
                                                               : JsonAnswer(Acknowledgement("1.2.3"));
        });
  }

  // One batch of one instance through a new client, as each batch makes one.
  bool SendOneInstance(AccessTokenCache& cache, TransferReport* report = nullptr)
  {
    DicomWebClient client("https://pacs.example.org/dicom-web", {});
    client.SetAuthentication(std::make_shared<RequestAuthentication>(ClientCredentials(), cache));
    client.AddDicom("1.2.3", "DICM");
    const bool sent = client.Execute();
    if (report != nullptr)
    {
      *report = client.GetReport();
    }
    return sent;
  }

  size_t CountTokenRequests() const
  {
    size_t count = 0;
    for (const auto& request : host_->GetRemoteHttpRequests())
    {
      count += (request.url == TOKEN_URL ? 1 : 0);
    }
    return count;
  }

  FakeHost* host_ = nullptr;
  std::atomic<int> issued_{0};
  uint16_t tokenStatus_ = 200;
  std::set<std::string> accepted_ = {"Bearer token-1"};
};

TEST_F(AuthenticatedDestinationTest, AClientCredentialsTokenIsObtainedOnceAndReused)
{
  AccessTokenCache cache;
  ASSERT_TRUE(SendOneInstance(cache));
  ASSERT_TRUE(SendOneInstance(cache));

  const auto requests = host_->GetRemoteHttpRequests();
  ASSERT_EQ(3u, requests.size());
  const FakeHost::RemoteHttpRequest& tokenRequest = requests[0];
  EXPECT_EQ(TOKEN_URL, tokenRequest.url);
  EXPECT_EQ(VelkarnPluginHttpMethod_Post, tokenRequest.method);
  EXPECT_EQ("application/x-www-form-urlencoded", tokenRequest.FindHeader("Content-Type").value_or(""));
  EXPECT_EQ("grant_type=client_credentials&scope=dicom.write", tokenRequest.body);
  std::string credentials;
  Velkarn::Toolbox::EncodeBase64(credentials, std::string("zenbar%20site:") + CLIENT_SECRET);
  EXPECT_EQ("Basic " + credentials, tokenRequest.FindHeader("Authorization").value_or(""));

  for (size_t i = 1; i < 3; i++)
  {
    EXPECT_EQ("https://pacs.example.org/dicom-web/studies", requests[i].url);
    EXPECT_EQ((std::vector<std::string>{"Bearer token-1"}), HeaderValues(requests[i], "Authorization"));
  }
}

TEST_F(AuthenticatedDestinationTest, ATokenRefusedByTheDestinationIsRenewedOnce)
{
  AccessTokenCache cache;
  ASSERT_TRUE(SendOneInstance(cache));

  // The destination stops accepting token-1 (revoked, or expired early)
  accepted_ = {"Bearer token-2"};
  ASSERT_TRUE(SendOneInstance(cache));
  std::vector<std::string> authorizations;
  for (const auto& request : host_->GetRemoteHttpRequests())
  {
    authorizations.push_back(request.url == TOKEN_URL ? "token request"
                                                      : request.FindHeader("Authorization").value_or(""));
  }
  EXPECT_EQ((std::vector<std::string>{"token request", "Bearer token-1", "Bearer token-1", "token request",
                                      "Bearer token-2"}),
            authorizations);

  // A token just obtained and refused is not renewed: the credentials, not
  // the token, are at fault
  accepted_.clear();
  AccessTokenCache emptyCache;
  TransferReport report;
  EXPECT_FALSE(SendOneInstance(emptyCache, &report));
  EXPECT_EQ(3u, CountTokenRequests());
  EXPECT_EQ("HTTP status 401", report.GetReason());
}

TEST_F(AuthenticatedDestinationTest, ARefusingTokenEndpointGivesItsReasonAndNoSecret)
{
  const struct
  {
    uint16_t status;
    const char* reason;
    bool unreachable;
  } cases[] = {
      {401, "The token endpoint refused the client credentials (HTTP 401).", true},
      {400, "The token endpoint refused the client credentials (HTTP 400).", false},
      {503, "The token endpoint answered HTTP 503.", true},
  };

  for (const auto& testCase : cases)
  {
    SCOPED_TRACE(testCase.status);
    host_->ClearRemoteHttpRequests();
    tokenStatus_ = testCase.status;
    AccessTokenCache cache;

    TransferReport report;
    EXPECT_FALSE(SendOneInstance(cache, &report));
    EXPECT_EQ(testCase.reason, report.GetReason());
    EXPECT_EQ(testCase.unreachable, report.IsUnreachable());
    EXPECT_EQ(1u, host_->CountRemoteHttpRequests());  // Nothing sent to the destination

    DicomWebClient client("https://pacs.example.org/dicom-web", {});
    client.SetAuthentication(std::make_shared<RequestAuthentication>(ClientCredentials(), cache));
    EXPECT_FALSE(client.TestConnection());
    EXPECT_EQ(testCase.reason, client.GetConnectionTestFailure().details);
  }

  for (const auto& line : host_->GetLogs())
  {
    EXPECT_EQ(std::string::npos, line.message.find(CLIENT_SECRET)) << line.message;
  }
}

TEST_F(AuthenticatedDestinationTest, TheConnectionTestTakesANoContentAnswerAsSuccess)
{
  FakeHost::RemoteHttpAnswer noContent;
  noContent.status = 204;
  host_->SetRemoteHttpAnswer(noContent);
  DicomWebClient client("https://pacs.example.org/dicom-web", {});
  EXPECT_TRUE(client.TestConnection());
  EXPECT_EQ("https://pacs.example.org/dicom-web/studies?limit=1", host_->GetRemoteHttpRequests().at(0).url);
}

// The JSON of one Base64url part of a JWT.
Json::Value DecodeJwtPart(std::string part)
{
  std::replace(part.begin(), part.end(), '-', '+');
  std::replace(part.begin(), part.end(), '_', '/');
  part.append((4 - part.size() % 4) % 4, '=');
  std::string decoded;
  EXPECT_TRUE(Velkarn::Toolbox::DecodeBase64(decoded, part));
  return ParseJson(decoded);
}

TEST(ServiceAccountTokenSource, AsksWithASignedJwtAtTheKeysTokenUri)
{
  FakeHost& host = InstallFakeHost();
  host.SetRemoteHttpAnswer(TokenAnswer("sa-token", 3599));

  Json::Value key;
  key["type"] = "service_account";
  key["client_email"] = "zenbar@project.example.com";
  key["private_key_id"] = "key-1";
  key["private_key"] = TestKeyPairs::MakeRsaKey();
  key["token_uri"] = "https://oauth2.example.com/token";
  const auto source = AccessTokenSource::Create({{SETTING_METHOD, AUTHENTICATION_SERVICE_ACCOUNT},
                                                 {SETTING_SERVICE_ACCOUNT_KEY, key.toStyledString()},
                                                 {SETTING_SCOPE, "dicom"}});
  ASSERT_NE(nullptr, source);

  std::string token;
  std::chrono::seconds lifetime(0);
  AuthenticationFailure failure;
  ASSERT_TRUE(source->Fetch(token, lifetime, failure, nullptr));
  EXPECT_EQ("sa-token", token);
  EXPECT_EQ(3599, lifetime.count());

  const FakeHost::RemoteHttpRequest request = host.GetRemoteHttpRequests().at(0);
  EXPECT_EQ("https://oauth2.example.com/token", request.url);
  const std::string prefix = "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=";
  ASSERT_EQ(0u, request.body.compare(0, prefix.size(), prefix));
  const std::string jwt = request.body.substr(prefix.size());
  const size_t dot1 = jwt.find('.');
  const size_t dot2 = jwt.find('.', dot1 + 1);
  ASSERT_NE(std::string::npos, dot2);

  const Json::Value header = DecodeJwtPart(jwt.substr(0, dot1));
  EXPECT_EQ("RS256", header["alg"].asString());
  EXPECT_EQ("key-1", header["kid"].asString());
  const Json::Value claims = DecodeJwtPart(jwt.substr(dot1 + 1, dot2 - dot1 - 1));
  EXPECT_EQ("zenbar@project.example.com", claims["iss"].asString());
  EXPECT_EQ("https://oauth2.example.com/token", claims["aud"].asString());
  EXPECT_EQ("dicom", claims["scope"].asString());
  EXPECT_EQ(3600, claims["exp"].asInt64() - claims["iat"].asInt64());
  EXPECT_EQ(342u, jwt.size() - dot2 - 1);  // A 2048-bit signature, Base64url without padding
}
}  // namespace
