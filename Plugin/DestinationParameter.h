#pragma once

#include <string>
#include <utility>
#include <vector>

// The kind of input of one form field of a destination kind. The fixed
// underlying type keeps a value outside the enumeration well defined, so that
// code listing the fields can refuse it.
enum DestinationParameterType : int
{
  DestinationParameterType_Text,      // a plain text input
  DestinationParameterType_Password,  // a masked input
  DestinationParameterType_Choice     // one of a fixed list of values (GetChoices)
};

// One form field of a destination kind, as the dashboard shows it. A plain
// value, completed by the configurator that lists it (AddChoice, ShownWhen,
// SetOptional) and read-only afterwards.
class DestinationParameter
{
public:
  // "key" names the field in the request that the dashboard sends back (never
  // "id"); "name" is the label; "placeholder" the hint shown in the empty
  // input, possibly empty.
  DestinationParameter(const std::string& key, const std::string& name, DestinationParameterType type,
                       const std::string& placeholder)
      : key_(key), name_(name), type_(type), placeholder_(placeholder)
  {
  }

  const std::string& GetKey() const { return key_; }
  const std::string& GetName() const { return name_; }
  DestinationParameterType GetType() const { return type_; }
  const std::string& GetPlaceholder() const { return placeholder_; }

  // The values of a choice, each with its label, in display order.
  typedef std::vector<std::pair<std::string, std::string>> Choices;
  const Choices& GetChoices() const { return choices_; }
  DestinationParameter& AddChoice(const std::string& value, const std::string& label)
  {
    choices_.emplace_back(value, label);
    return *this;
  }

  // A field that only applies while the choice field "choiceKey" holds
  // "choiceValue": the dashboard hides it otherwise, and a request need not
  // give it. Empty key: always applies.
  const std::string& GetShownWhenKey() const { return shownWhenKey_; }
  const std::string& GetShownWhenValue() const { return shownWhenValue_; }
  DestinationParameter& ShownWhen(const std::string& choiceKey, const std::string& choiceValue)
  {
    shownWhenKey_ = choiceKey;
    shownWhenValue_ = choiceValue;
    return *this;
  }

  // A field that a request may leave out even where it applies.
  bool IsOptional() const { return optional_; }
  DestinationParameter& SetOptional()
  {
    optional_ = true;
    return *this;
  }

private:
  std::string key_;
  std::string name_;
  DestinationParameterType type_;
  std::string placeholder_;
  Choices choices_;
  std::string shownWhenKey_;
  std::string shownWhenValue_;
  bool optional_ = false;
};
