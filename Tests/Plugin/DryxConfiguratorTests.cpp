/*
 * Exercises the Dryx destination form: its description and parameter list, how Configure checks a
 * URL and an API key, and what it writes into a ServerConfiguration. Every test builds a
 * configurator for a protocol and calls Configure through Refusal, which checks that the boolean
 * result and the error text agree. Refusals are compared by their exact sentence. After each
 * refusal the record's JSON form must equal that of a default-built record, which shows that a
 * refusal writes nothing.
 */
#include "Plugin/DryxConfigurator.h"

#include "VelkarnFramework/Sources/VelkarnException.h"

#include <gtest/gtest.h>

namespace
{
// Field map handed to Configure, keyed by parameter key; the ordering cases below show that keys
// match case-sensitively.
typedef std::map<std::string, std::string> Fields;

// The JSON form as text, so that a failure shows which member differs.
std::string Serialized(const ServerConfiguration& server)
{
  Json::Value value;
  server.Serialize(value);
  return value.toStyledString();
}

// Configure on a fresh record, with an untouched error text: returns the
// refusal sentence, or "" on success (the record then in "target").
std::string Refusal(const DryxConfigurator& configurator, const Fields& fields, ServerConfiguration& target)
{
  std::string error;
  const bool accepted = configurator.Configure(target, error, fields);
  // Success must leave the error empty and refusal must fill it, so a refusal with an empty
  // message cannot pass for a success.
  EXPECT_EQ(accepted, error.empty());
  return accepted ? "" : error;
}

TEST(DryxConfigurator, DescribesItsForm)
{
  const DryxConfigurator configurator(ProtocolType_DicomWeb);
  EXPECT_EQ("Dryx Web publication portal by Zenbar", configurator.GetDescription());
  EXPECT_TRUE(configurator.IsPrimary());

  // The entry placed before the call shows that ListParameters appends its two entries instead of
  // replacing the list: 1 + 2 = 3.
  std::vector<DestinationParameter> parameters = {
      DestinationParameter("before", "Before", DestinationParameterType_Text, "")};
  configurator.ListParameters(parameters);
  ASSERT_EQ(3u, parameters.size());
  EXPECT_EQ("before", parameters[0].GetKey());
  EXPECT_EQ("Url", parameters[1].GetKey());
  EXPECT_EQ("URL", parameters[1].GetName());
  EXPECT_EQ(DestinationParameterType_Text, parameters[1].GetType());
  EXPECT_EQ("URL to your instance of Dryx, must start with \"https://\"", parameters[1].GetPlaceholder());
  EXPECT_EQ("api-key", parameters[2].GetKey());
  EXPECT_EQ("API key", parameters[2].GetName());
  EXPECT_EQ(DestinationParameterType_Text, parameters[2].GetType());
  EXPECT_EQ("Your API key, must start with \"DryxKey\"", parameters[2].GetPlaceholder());
}

TEST(DryxConfigurator, RefusesAProtocolOutsideTheEnumeration)
{
  try
  {
    // The constructor itself checks the protocol, so the exception must come from it; reaching the
    // next line means the value was accepted.
    DryxConfigurator configurator(static_cast<ProtocolType>(2));
    ADD_FAILURE() << "accepted";
  }
  catch (const Velkarn::VelkarnException& e)
  {
    EXPECT_EQ(Velkarn::ErrorCode_ParameterOutOfRange, e.GetErrorCode());
  }
}

TEST(DryxConfigurator, AcceptsOnlyHttpsSubDomainsOfThePortal)
{
  // Accepted: https, any sub-domain label in front of .dryx.zenbar.cloud, even an empty one or one
  // with capitals, and at most one trailing slash.
  const std::vector<std::string> accepted = {
      "https://hospital.dryx.zenbar.cloud",
      "https://hospital.dryx.zenbar.cloud/",
      "https://north-site.eu.dryx.zenbar.cloud",
      "https://A1.dryx.zenbar.cloud/",
      "https://.dryx.zenbar.cloud",
  };

  // Each of these would send the request, and the API key with it, to
  // another host than the portal, or is simply not a portal URL
  const std::vector<std::string> refused = {
      "https://attacker.example?.dryx.zenbar.cloud",
      "https://attacker.example#.dryx.zenbar.cloud",
      "https://attacker.example@x.dryx.zenbar.cloud",
      "https://attacker.example\\.dryx.zenbar.cloud",
      "https://attacker.example%2F.dryx.zenbar.cloud",
      "https://attacker.example%2f.dryx.zenbar.cloud",
      "https://attacker.example .dryx.zenbar.cloud",
      "https://attacker.example:443.dryx.zenbar.cloud",
      "https://user:pw@x.dryx.zenbar.cloud",
      "https://x.dryx.zenbar.cloud:8443",
      "https://x.dryx.zenbar.cloud//",
      "https://x.dryx.zenbar.cloud/api",
      "https://x.dryx.zenbar.cloud?x",
      "https://x.dryx.zenbar.cloud#x",
      "https://x.dryx.zenbar.cloud.attacker.example",
      "https://dryx.zenbar.cloud",
      "https://xdryx.zenbar.cloud",
      "https://x.dryxzzenbar.cloud",
      "http://x.dryx.zenbar.cloud",
      "HTTPS://x.dryx.zenbar.cloud",
      "https://x.DRYX.zenbar.cloud",
      "https://x/y.dryx.zenbar.cloud",
      " https://x.dryx.zenbar.cloud",
      "https://x.dryx.zenbar.cloud ",
      "https://x.dryx.zenbar.cloud\n",
      std::string("https://x.dryx.zenbar.cloud\0", 28),
      "",
  };

  const DryxConfigurator configurator(ProtocolType_DicomWeb);
  for (const std::string& url : accepted)
  {
    ServerConfiguration target;
    EXPECT_EQ("", Refusal(configurator, {{"Url", url}, {"api-key", "DryxKey abc"}}, target)) << url;
  }
  for (const std::string& url : refused)
  {
    ServerConfiguration target;
    EXPECT_EQ("The URL to your instance of Dryx is not well formed",
              Refusal(configurator, {{"Url", url}, {"api-key", "DryxKey abc"}}, target))
        << url;
    // Comparing the full JSON text means every member, not only the URL, must still equal a
    // default record's.
    EXPECT_EQ(Serialized(ServerConfiguration()), Serialized(target)) << url;
  }
}

TEST(DryxConfigurator, WantsAKeyStartingWithTheSchemeWordAndASpace)
{
  // The key must begin with exactly "DryxKey" and one space, case-sensitive, and anything may
  // follow, even nothing or more spaces; a tab, a leading space or a missing space is refused.
  const std::vector<std::pair<std::string, bool>> keys = {
      {"DryxKey 0123456789abcdef", true},
      {"DryxKey ", true},
      {"DryxKey  two spaces", true},
      {"DryxKey", false},
      {"DryxKey\tabc", false},
      {"dryxkey abc", false},
      {"DRYXKEY abc", false},
      {"Bearer abc", false},
      {" DryxKey abc", false},
      {"DryxKeyabc", false},
      {"", false},
  };

  const DryxConfigurator configurator(ProtocolType_DicomWeb);
  for (const auto& key : keys)
  {
    ServerConfiguration target;
    // The URL is always valid here, so any refusal comes from the key check.
    EXPECT_EQ(key.second ? "" : "The API key is not well formed",
              Refusal(configurator, {{"Url", "https://x.dryx.zenbar.cloud"}, {"api-key", key.first}}, target))
        << key.first;
  }
}

TEST(DryxConfigurator, ChecksInOrderAndLeavesTheRecordAloneWhenRefusing)
{
  // Presence of the URL is checked first, then presence of the key, and only then is the URL
  // validated before the key: "nonsense" for both reports the URL. Keys match exactly, so "url"
  // and "API-KEY" count as missing.
  const std::vector<std::pair<Fields, std::string>> cases = {
      {{}, "No URL was provided"},
      {{{"api-key", "nonsense"}}, "No URL was provided"},
      {{{"Url", "nonsense"}}, "No API key was provided"},
      {{{"url", "https://x.dryx.zenbar.cloud"}, {"api-key", "DryxKey a"}}, "No URL was provided"},
      {{{"Url", "https://x.dryx.zenbar.cloud"}, {"API-KEY", "DryxKey a"}}, "No API key was provided"},
      {{{"Url", "nonsense"}, {"api-key", "nonsense"}}, "The URL to your instance of Dryx is not well formed"},
  };

  const DryxConfigurator configurator(ProtocolType_DicomWeb);
  for (const auto& c : cases)
  {
    ServerConfiguration target;
    EXPECT_EQ(c.second, Refusal(configurator, c.first, target));
    EXPECT_EQ(Serialized(ServerConfiguration()), Serialized(target));
  }
}

TEST(DryxConfigurator, FillsThePortalRecord)
{
  // Both protocols must give the same record except for the protocol type.
  for (ProtocolType protocol : {ProtocolType_DicomWeb, ProtocolType_Native})
  {
    const DryxConfigurator configurator(protocol);
    ServerConfiguration target;
    ASSERT_EQ(
        "",
        Refusal(configurator,
                {{"id", "dryx"}, {"Url", "https://site.dryx.zenbar.cloud/"}, {"api-key", "DryxKey s3cr3t"}},
                target));

    // The "id" field becomes the modality name.
    EXPECT_EQ("dryx", target.GetModalityName());
    // The stored URL loses its trailing slash, while the public URL parameter below keeps the text
    // as typed.
    EXPECT_EQ("https://site.dryx.zenbar.cloud", target.GetUrl());
    EXPECT_EQ(ServerType_Dryx, target.GetServerType());
    EXPECT_EQ(protocol, target.GetProtocolType());
    EXPECT_TRUE(target.IsCompress());
    // The API key is sent unchanged as the Authorization value, scheme word included.
    EXPECT_EQ((Fields{{"Authorization", "DryxKey s3cr3t"}}), target.GetHttpHeaders());
    EXPECT_EQ((Fields{{"URL", "https://site.dryx.zenbar.cloud/"}}), target.GetPublicParameters());
  }
}
}  // namespace
