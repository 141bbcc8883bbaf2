/*
 * Checks the configurator that turns form fields for a generic DICOMweb server into a
 * ServerConfiguration. Configure validates the URL, the chosen authentication method and an
 * optional client certificate. It either fills the record or returns one refusal sentence, leaving
 * the record unchanged, which the tests confirm by comparing serialized records before and after.
 * Basic and bearer become HTTP headers, while token-based methods and client certificates go into
 * an authentication map. That map must survive serialization and must not leak its secrets into
 * the public parameters. Two RSA keys and a certificate made from the first are generated once for
 * the whole suite.
 */
#include "Plugin/DicomWebConfigurator.h"

#include "Plugin/AuthenticationSettings.h"
#include "Tests/Plugin/TestKeyPairs.h"

#include <json/json.h>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

namespace
{
typedef std::map<std::string, std::string> Fields;

// Ends in two slashes so each accepted case shows trailing slashes trimmed from the stored URL.
const char* const ROOT = "https://pacs.example.org/dicom-web//";

// Styled JSON of the whole record, used to show that a refused Configure left the record exactly
// as it was.
std::string Serialized(const ServerConfiguration& server)
{
  Json::Value value;
  server.Serialize(value);
  return value.toStyledString();
}

// A service-account key file holding "privateKey", as a cloud console writes it.
std::string MakeServiceAccountKey(const std::string& privateKey,
                                  const std::string& tokenUri = "https://oauth2.example.com/token")
{
  // Fixed email, key ID and type around the given private key; only the key and token URI vary
  // between cases.
  Json::Value key;
  key["type"] = "service_account";
  key["client_email"] = "zenbar@project.example.com";
  key["private_key_id"] = "key-1";
  key["private_key"] = privateKey;
  key["token_uri"] = tokenUri;
  return key.toStyledString();
}

class DicomWebConfiguratorTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    // Held through pointers to static strings so the generated material lives for the whole suite
    // until TearDownTestSuite frees it; otherKey_ is a second RSA key that does not belong to the
    // certificate.
    rsaKey_ = new std::string(TestKeyPairs::MakeRsaKey());
    otherKey_ = new std::string(TestKeyPairs::MakeRsaKey());
    certificate_ = new std::string(TestKeyPairs::MakeCertificate(*rsaKey_));
  }

  static void TearDownTestSuite()
  {
    delete rsaKey_;
    delete otherKey_;
    delete certificate_;
  }

  // Configure on a fresh record: the refusal sentence, or "" on success.
  static std::string Refusal(const Fields& fields, ServerConfiguration& target)
  {
    std::string error;
    const bool accepted = DicomWebConfigurator().Configure(target, error, fields);
    // A refusal must come with a sentence and a success with none; returning "" for success lets a
    // test compare one string.
    EXPECT_EQ(accepted, error.empty());
    return accepted ? "" : error;
  }

  static std::string* rsaKey_;
  static std::string* otherKey_;
  static std::string* certificate_;
};

std::string* DicomWebConfiguratorTest::rsaKey_ = nullptr;
std::string* DicomWebConfiguratorTest::otherKey_ = nullptr;
std::string* DicomWebConfiguratorTest::certificate_ = nullptr;

TEST_F(DicomWebConfiguratorTest, DescribesItselfAndItsSecret)
{
  const DicomWebConfigurator configurator;
  EXPECT_EQ("Any DICOMweb server (STOW-RS)", configurator.GetDescription());
  EXPECT_TRUE(configurator.IsPrimary());
  EXPECT_EQ("secret", configurator.GetSecretParameter());

  // The secret is a field of every method that has one.
  std::vector<DestinationParameter> parameters;
  configurator.ListParameters(parameters);
  // Collects the methods whose form shows the secret field, read from each field's shown-when
  // value. Each of the four methods with a password or key must appear, and the field must be
  // typed as a password.
  std::set<std::string> methodsWithSecret;
  for (const DestinationParameter& parameter : parameters)
  {
    if (parameter.GetKey() == "secret")
    {
      EXPECT_EQ(DestinationParameterType_Password, parameter.GetType());
      methodsWithSecret.insert(parameter.GetShownWhenValue());
    }
  }
  EXPECT_EQ((std::set<std::string>{"basic", "bearer", "client-credentials", "service-account"}),
            methodsWithSecret);
}

TEST_F(DicomWebConfiguratorTest, BadInputIsRefusedInOneSentenceAndNothingIsStored)
{
  // An EC key, which the service-account method must refuse because it wants an RSA key.
  const std::string ecKey = TestKeyPairs::MakeEcKey();
  // Plain http is refused only when credentials would travel over it. A URL with a user part or a
  // space counts as malformed. A Basic username may not contain a colon, since Basic joins name
  // and password with one. A bearer token with CR or LF is not one printable word.
  const struct
  {
    Fields fields;
    const char* refusal;
  } cases[] = {
      {{{"authentication", "none"}}, "No URL was provided"},
      {{{"Url", ROOT}}, "No authentication was provided"},
      {{{"Url", ROOT}, {"authentication", "kerberos"}},
       "The authentication is not one of the methods offered"},
      {{{"Url", "ftp://pacs.example.org/"}, {"authentication", "none"}},
       "The URL of the DICOMweb server is not well formed"},
      {{{"Url", "https://pacs.example.org/dicom web"}, {"authentication", "none"}},
       "The URL of the DICOMweb server is not well formed"},
      {{{"Url", "https://user@evil.example/"}, {"authentication", "none"}},
       "The URL of the DICOMweb server is not well formed"},
      {{{"Url", "http://pacs.example.org/"}, {"authentication", "basic"}, {"username", "u"}, {"secret", "p"}},
       "The URL of the DICOMweb server must start with https:// to carry credentials"},
      {{{"Url", ROOT}, {"authentication", "basic"}, {"secret", "p"}}, "No username was provided"},
      {{{"Url", ROOT}, {"authentication", "basic"}, {"username", "u"}}, "No password was provided"},
      {{{"Url", ROOT}, {"authentication", "basic"}, {"username", "a:b"}, {"secret", "p"}},
       "The username cannot hold a colon in HTTP Basic authentication"},
      {{{"Url", ROOT}, {"authentication", "bearer"}}, "No token was provided"},
      {{{"Url", ROOT}, {"authentication", "bearer"}, {"secret", "abc\r\nX-Injected: 1"}},
       "The token must be one word of printable characters"},
      {{{"Url", ROOT}, {"authentication", "client-credentials"}, {"client-id", "c"}, {"secret", "s"}},
       "No token URL was provided"},
      {{{"Url", ROOT},
        {"authentication", "client-credentials"},
        {"token-url", "http://login.example.com/token"},
        {"client-id", "c"},
        {"secret", "s"}},
       "The token URL must be a well-formed URL starting with https://"},
      {{{"Url", ROOT},
        {"authentication", "client-credentials"},
        {"token-url", "https://login.example.com/token"},
        {"client-id", ""},
        {"secret", "s"}},
       "The client ID cannot be empty"},
      {{{"Url", ROOT}, {"authentication", "service-account"}, {"secret", "not JSON"}},
       "The service-account key is not a JSON key file"},
      {{{"Url", ROOT}, {"authentication", "service-account"}, {"secret", R"({"client_email": "a@b"})"}},
       "The service-account key holds no RSA private key"},
      {{{"Url", ROOT}, {"authentication", "service-account"}, {"secret", MakeServiceAccountKey(ecKey)}},
       "The service-account key holds no RSA private key"},
      {{{"Url", ROOT},
        {"authentication", "service-account"},
        {"secret", MakeServiceAccountKey(*rsaKey_, "http://oauth2.example.com/token")}},
       "The token URI of the service-account key must start with https://"},
      {{{"Url", ROOT}, {"authentication", "none"}, {"client-certificate", *certificate_}},
       "A client certificate needs both the certificate and its private key"},
      {{{"Url", ROOT},
        {"authentication", "none"},
        {"client-certificate", "garbage"},
        {"client-key", *rsaKey_}},
       "The client certificate is not a PEM certificate"},
      {{{"Url", ROOT},
        {"authentication", "none"},
        {"client-certificate", *certificate_},
        {"client-key", "x"}},
       "The client certificate's key is not an unencrypted PEM private key"},
      {{{"Url", ROOT},
        {"authentication", "none"},
        {"client-certificate", *certificate_},
        {"client-key", *otherKey_}},
       "The client certificate does not match its private key"},
  };

  // Each case runs on a fresh record whose serialized form must match before and after, so no
  // refusal stores a partial result.
  for (const auto& testCase : cases)
  {
    SCOPED_TRACE(testCase.refusal);
    ServerConfiguration target;
    const std::string before = Serialized(target);
    EXPECT_EQ(testCase.refusal, Refusal(testCase.fields, target));
    EXPECT_EQ(before, Serialized(target));
  }
}

TEST_F(DicomWebConfiguratorTest, EachMethodFillsAGenericDicomWebRecord)
{
  const std::string serviceAccountKey = MakeServiceAccountKey(*rsaKey_);
  // Basic and bearer produce headers with an empty authentication map; the token methods and
  // client certificates produce a map with no headers.
  const struct
  {
    Fields fields;
    std::map<std::string, std::string> headers;
    std::map<std::string, std::string> authentication;
  } cases[] = {
      {{{"Url", ROOT}, {"authentication", "none"}}, {}, {}},
      {{{"Url", "http://pacs.example.org:8042/dicom-web/"}, {"authentication", "none"}}, {}, {}},
      {{{"Url", ROOT}, {"authentication", "basic"}, {"username", "zenbar"}, {"secret", "pass"}},
       {{"Authorization", "Basic emVuYmFyOnBhc3M="}},
       {}},
      {{{"Url", ROOT}, {"authentication", "bearer"}, {"secret", "Bearer abc.def"}},
       {{"Authorization", "Bearer abc.def"}},
       {}},
      {{{"Url", ROOT},
        {"authentication", "client-credentials"},
        {"token-url", "https://login.example.com/token"},
        {"client-id", "zenbar"},
        {"secret", "s3cret"}},
       {},
       {{"Method", "client-credentials"},
        {"TokenUrl", "https://login.example.com/token"},
        {"ClientId", "zenbar"},
        {"ClientSecret", "s3cret"},
        {"Scope", ""}}},
      {{{"Url", ROOT},
        {"authentication", "service-account"},
        {"secret", serviceAccountKey},
        {"scope", "dicom"}},
       {},
       {{"Method", "service-account"}, {"ServiceAccountKey", serviceAccountKey}, {"Scope", "dicom"}}},
      {{{"Url", ROOT},
        {"authentication", "none"},
        {"client-certificate", *certificate_},
        {"client-key", *rsaKey_}},
       {},
       {{"ClientCertificate", *certificate_}, {"ClientKey", *rsaKey_}}},
  };

  for (const auto& testCase : cases)
  {
    SCOPED_TRACE(testCase.fields.at("authentication"));
    ServerConfiguration target;
    ASSERT_EQ("", Refusal(testCase.fields, target));
    EXPECT_EQ(ServerType_Generic, target.GetServerType());
    EXPECT_EQ(ProtocolType_DicomWeb, target.GetProtocolType());
    EXPECT_EQ("dicomweb", target.GetModalityName());
    const std::string& url = testCase.fields.at("Url");
    EXPECT_EQ(url.substr(0, url.find_last_not_of('/') + 1), target.GetUrl());
    EXPECT_EQ(target.GetUrl(), target.GetDicomWebRoot());
    // The public "URL" parameter keeps the input exactly, slashes included.
    EXPECT_EQ(url, target.GetPublicParameters().at("URL"));
    // A bearer secret already starting with "Bearer " becomes the header unchanged, not prefixed
    // twice; client-credentials without a scope field stores an empty Scope.
    EXPECT_EQ(testCase.headers, target.GetHttpHeaders());
    EXPECT_EQ(testCase.authentication, target.GetAuthentication());

    // No secret among what may be shown
    for (const auto& shown : target.GetPublicParameters())
    {
      for (const auto& secret : testCase.authentication)
      {
        // Only settings named by these three constants count as secrets; no public parameter may
        // contain such a value even as a substring.
        const bool isSecret = secret.first == SETTING_CLIENT_SECRET ||
                              secret.first == SETTING_SERVICE_ACCOUNT_KEY ||
                              secret.first == SETTING_CLIENT_KEY;
        if (isSecret)
        {
          EXPECT_EQ(std::string::npos, shown.second.find(secret.second));
        }
      }
    }

    // The settings survive the configuration document
    Json::Value stored;
    target.Serialize(stored);
    // Serialize followed by Unserialize must give back the same authentication map, so no setting
    // is lost in the stored document.
    EXPECT_EQ(testCase.authentication, ServerConfiguration::Unserialize(stored).GetAuthentication());
  }
}

TEST_F(DicomWebConfiguratorTest, APemPastedIntoOneLineIsAccepted)
{
  std::string oneLineCertificate = *certificate_;
  // Certificate newlines become spaces while the key's are removed outright; Configure must accept
  // both collapsed forms.
  std::replace(oneLineCertificate.begin(), oneLineCertificate.end(), '\n', ' ');
  std::string oneLineKey = *rsaKey_;
  oneLineKey.erase(std::remove(oneLineKey.begin(), oneLineKey.end(), '\n'), oneLineKey.end());

  ServerConfiguration target;
  EXPECT_EQ("", Refusal({{"Url", ROOT},
                         {"authentication", "none"},
                         {"client-certificate", oneLineCertificate},
                         {"client-key", oneLineKey}},
                        target));
}

TEST(ServerConfigurationAuthentication, ARecordWithoutAuthenticationKeepsItsSevenMembers)
{
  ServerConfiguration server;
  Json::Value stored;
  server.Serialize(stored);
  // An empty authentication map adds no member, so a default record serializes to exactly seven
  // members and reads back with an empty map.
  EXPECT_EQ(7u, stored.size());
  EXPECT_TRUE(ServerConfiguration::Unserialize(stored).GetAuthentication().empty());
}
}  // namespace
