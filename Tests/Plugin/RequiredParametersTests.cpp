#include "Plugin/RequiredParameters.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{
typedef std::map<std::string, std::string> Fields;

// A kind that lists the fields it is given, and nothing else.
class ListingConfigurator : public IDestinationConfigurator
{
public:
  explicit ListingConfigurator(std::vector<DestinationParameter> fields) : fields_(std::move(fields)) {}

  std::string GetDescription() const override { return "listing"; }

  bool IsPrimary() const override { return true; }

  void ListParameters(std::vector<DestinationParameter>& target) const override
  {
    target.insert(target.end(), fields_.begin(), fields_.end());
  }

  bool Configure(ServerConfiguration&, std::string&, const Fields&) const override { return false; }

private:
  const std::vector<DestinationParameter> fields_;
};

DestinationParameter Field(const std::string& key, const std::string& name)
{
  return DestinationParameter(key, name, DestinationParameterType_Text, "");
}

// The first missing field in display order is named, as in a sentence; an
// empty value counts as given, other keys and keys of another case do not
// matter.
TEST(RequiredParameters, NamesTheFirstMissingFieldInDisplayOrder)
{
  const ListingConfigurator configurator(
      {Field("Url", "URL"), Field("api-key", "API key"), Field("username", "Username"), Field("x", "X")});

  const std::vector<std::pair<Fields, std::string>> cases = {
      {{}, "No URL was provided"},
      {{{"url", "a"}, {"api-key", "b"}, {"username", "c"}, {"x", "d"}}, "No URL was provided"},
      {{{"Url", "a"}}, "No API key was provided"},
      {{{"Url", "a"}, {"api-key", "b"}}, "No username was provided"},
      {{{"Url", "a"}, {"api-key", "b"}, {"username", "c"}}, "No x was provided"},
      {{{"Url", ""}, {"api-key", ""}, {"username", ""}, {"x", ""}, {"id", "kind"}}, ""},
  };

  for (const auto& c : cases)
  {
    std::string error = "untouched";
    EXPECT_EQ(c.second.empty(), HasRequiredParameters(error, configurator, c.first)) << c.second;
    EXPECT_EQ(c.second.empty() ? "untouched" : c.second, error);
  }
}
}  // namespace
