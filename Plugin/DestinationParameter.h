#pragma once

#include <string>

// The kind of input of one form field of a destination kind. The fixed
// underlying type keeps a value outside the enumeration well defined, so that
// code listing the fields can refuse it.
enum DestinationParameterType : int
{
  DestinationParameterType_Text,     // a plain text input
  DestinationParameterType_Password  // a masked input
};

// One form field of a destination kind, as the dashboard shows it. A plain
// immutable value.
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

private:
  std::string key_;
  std::string name_;
  DestinationParameterType type_;
  std::string placeholder_;
};
