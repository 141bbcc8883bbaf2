/*
 * Checks the configurator that turns the form fields for a managed Velkarn server into a
 * ServerConfiguration record. Each test builds a field map, runs Configure on a fresh record
 * through Refusal, and compares either the refusal sentence or the filled record's members. Every
 * refusal is checked against a default record's JSON form, so a refused call must leave every
 * member untouched. The cases cover the form's parameters, the accepted URL shapes, the allowed
 * URL bytes, the order of the checks and the Basic credentials header.
 */
#include "Plugin/VelkarnCloudConfigurator.h"

#include <gtest/gtest.h>

namespace
{
// Form fields keyed by parameter key; lookups are case-sensitive, so a "Password" key does not
// count as "password".
typedef std::map<std::string, std::string> Fields;

// The JSON form as text, so that a failure shows which member differs.
std::string Serialized(const ServerConfiguration& server)
{
  Json::Value value;
  server.Serialize(value);
  return value.toStyledString();
}

// Configure on a fresh record: returns the refusal sentence, or "" on success.
std::string Refusal(const Fields& fields, ServerConfiguration& target)
{
  std::string error;
  const bool accepted = VelkarnCloudConfigurator().Configure(target, error, fields);
  // Success and an empty error must agree, so a call that fails without a message, or succeeds
  // with one, fails the test.
  EXPECT_EQ(accepted, error.empty());
  return accepted ? "" : error;
}

TEST(VelkarnCloudConfigurator, DescribesItsForm)
{
  const VelkarnCloudConfigurator configurator;
  EXPECT_EQ("Managed Velkarn server by Zenbar", configurator.GetDescription());
  EXPECT_TRUE(configurator.IsPrimary());

  std::vector<DestinationParameter> parameters;
  configurator.ListParameters(parameters);
  // Exactly three parameters in a fixed order; only the URL has a placeholder, and only the
  // password has the password type.
  ASSERT_EQ(3u, parameters.size());
  EXPECT_EQ("Url", parameters[0].GetKey());
  EXPECT_EQ("URL", parameters[0].GetName());
  EXPECT_EQ(DestinationParameterType_Text, parameters[0].GetType());
  EXPECT_EQ("URL to your managed Velkarn server, e.g. https://velkarn.zenbar.cloud/your-site/",
            parameters[0].GetPlaceholder());
  EXPECT_EQ("username", parameters[1].GetKey());
  EXPECT_EQ("Username", parameters[1].GetName());
  EXPECT_EQ(DestinationParameterType_Text, parameters[1].GetType());
  EXPECT_EQ("", parameters[1].GetPlaceholder());
  EXPECT_EQ("password", parameters[2].GetKey());
  EXPECT_EQ("Password", parameters[2].GetName());
  EXPECT_EQ(DestinationParameterType_Password, parameters[2].GetType());
  EXPECT_EQ("", parameters[2].GetPlaceholder());
}

TEST(VelkarnCloudConfigurator, AcceptsOnlyPathsOnTheManagedServiceHost)
{
  // Pairs of typed URL and stored URL: trailing slashes are stripped from the stored URL, e.g.
  // "/site///" becomes "/site", while the public parameter keeps the text as typed.
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"https://velkarn.zenbar.cloud/", "https://velkarn.zenbar.cloud"},
      {"https://velkarn.zenbar.cloud/site", "https://velkarn.zenbar.cloud/site"},
      {"https://velkarn.zenbar.cloud/site///", "https://velkarn.zenbar.cloud/site"},
      {"https://velkarn.zenbar.cloud/a/b?c#d", "https://velkarn.zenbar.cloud/a/b?c#d"},
  };
  // Refused: a host with no path after it, an explicit port, a longer or prefixed host, a user
  // part before '@', another letter case, plain http, a leading space and the empty string.
  const std::vector<std::string> refused = {
      "https://velkarn.zenbar.cloud",
      "https://velkarn.zenbar.cloud:443/site",
      "https://velkarn.zenbar.cloud.attacker.example/site",
      "https://velkarn.zenbar.cloud@attacker.example/site",
      "https://site.velkarn.zenbar.cloud/",
      "https://velkarnXzenbar.cloud/",
      "https://VELKARN.zenbar.cloud/",
      "http://velkarn.zenbar.cloud/site",
      " https://velkarn.zenbar.cloud/site",
      "",
  };

  for (const auto& url : accepted)
  {
    ServerConfiguration target;
    EXPECT_EQ("", Refusal({{"Url", url.first}, {"username", "u"}, {"password", "p"}}, target)) << url.first;
    EXPECT_EQ(url.second, target.GetUrl());
    EXPECT_EQ(url.first, target.GetPublicParameters().at("URL"));
  }
  for (const std::string& url : refused)
  {
    ServerConfiguration target;
    EXPECT_EQ("The URL to your managed Velkarn server is not well formed",
              Refusal({{"Url", url}, {"username", "u"}, {"password", "p"}}, target))
        << url;
    // Comparing the serialized forms shows that no member was written before the refusal.
    EXPECT_EQ(Serialized(ServerConfiguration()), Serialized(target)) << url;
  }
}

// The URL goes into request lines, the peer declaration and the status JSON:
// after the host name it may hold any printable ASCII byte, and no other.
TEST(VelkarnCloudConfigurator, RefusesUrlBytesOutsidePrintableAscii)
{
  const std::string site = "https://velkarn.zenbar.cloud/site";

  std::string printable;
  // Every printable ASCII byte from '!' to '~', all of which must be kept verbatim after the path.
  for (char c = '!'; c <= '~'; c++)
  {
    printable += c;
  }
  ServerConfiguration accepted;
  EXPECT_EQ("", Refusal({{"Url", site + printable}, {"username", "u"}, {"password", "p"}}, accepted));
  EXPECT_EQ(site + printable, accepted.GetPublicParameters().at("URL"));

  const std::vector<std::string> bytes = {
      " ",    "\r",   "\n",   "\r\n", "\t",   std::string(1, '\0'),
      "\x01", "\x1f", "\x7f", "\x80", "\xff", "\xc3\xa9" /* UTF-8 e-acute */,
  };
  for (const std::string& b : bytes)
  {
    // Each bad byte is tried at the end, before a further segment, and as the first byte of the
    // path.
    for (const std::string& url : {site + b, site + b + "/x", "https://velkarn.zenbar.cloud/" + b})
    {
      ServerConfiguration target;
      EXPECT_EQ("The URL to your managed Velkarn server is not well formed",
                Refusal({{"Url", url}, {"username", "u"}, {"password", "p"}}, target))
          << ::testing::PrintToString(url);
      EXPECT_EQ(Serialized(ServerConfiguration()), Serialized(target));
    }
  }
}

TEST(VelkarnCloudConfigurator, ChecksInOrderAndLeavesTheRecordAloneWhenRefusing)
{
  const std::string url = "https://velkarn.zenbar.cloud/site";
  // The URL is checked for presence first, then the username, then the password, and only then for
  // its form, so "bad" is reported only once all three fields are present.
  const std::vector<std::pair<Fields, std::string>> cases = {
      {{}, "No URL was provided"},
      {{{"username", "u"}, {"password", "p"}}, "No URL was provided"},
      {{{"Url", "bad"}}, "No username was provided"},
      {{{"Url", url}, {"password", "p"}}, "No username was provided"},
      {{{"Url", "bad"}, {"username", "u"}}, "No password was provided"},
      {{{"Url", url}, {"username", "u"}, {"Password", "p"}}, "No password was provided"},
      {{{"Url", "bad"}, {"username", "u"}, {"password", "p"}},
       "The URL to your managed Velkarn server is not well formed"},
  };

  for (const auto& c : cases)
  {
    ServerConfiguration target;
    EXPECT_EQ(c.second, Refusal(c.first, target));
    EXPECT_EQ(Serialized(ServerConfiguration()), Serialized(target));
  }
}

TEST(VelkarnCloudConfigurator, FillsTheManagedServerRecordWithBasicCredentials)
{
  // The username and password are joined with a colon before encoding, so a colon inside the
  // username, non-ASCII bytes and empty fields all still give a header value.
  const std::vector<std::pair<Fields, std::string>> cases = {
      {{{"username", "user"}, {"password", "pass"}}, "Basic dXNlcjpwYXNz"},
      {{{"username", "user"}, {"password", ""}}, "Basic dXNlcjo="},
      {{{"username", ""}, {"password", ""}}, "Basic Og=="},
      {{{"username", "a:b"}, {"password", "p\xc3\xa9"}}, "Basic YTpiOnDDqQ=="},
  };

  for (const auto& c : cases)
  {
    Fields fields = c.first;
    fields["Url"] = "https://velkarn.zenbar.cloud/site/";
    // The "id" field becomes the record's modality name.
    fields["id"] = "velkarn-cloud";

    ServerConfiguration target;
    ASSERT_EQ("", Refusal(fields, target));
    EXPECT_EQ("velkarn-cloud", target.GetModalityName());
    // The stored URL loses its trailing slash, while the public URL parameter below keeps it.
    EXPECT_EQ("https://velkarn.zenbar.cloud/site", target.GetUrl());
    EXPECT_EQ(ServerType_Velkarn, target.GetServerType());
    EXPECT_EQ(ProtocolType_Native, target.GetProtocolType());
    EXPECT_TRUE(target.IsCompress());
    EXPECT_EQ((Fields{{"Authorization", c.second}}), target.GetHttpHeaders());
    EXPECT_EQ((Fields{{"URL", "https://velkarn.zenbar.cloud/site/"}}), target.GetPublicParameters());
  }
}
}  // namespace
