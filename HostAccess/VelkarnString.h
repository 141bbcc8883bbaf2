#pragma once

#include <json/value.h>

#include <string>

namespace VelkarnPlugins
{
// Owns one NUL-terminated text allocated by the host, or nothing. The text is
// released through the host context's Free on Clear(), on Assign() and on
// destruction, on every path. Move-only; used by one thread at a time.
class VelkarnString
{
public:
  VelkarnString() = default;
  ~VelkarnString();

  VelkarnString(VelkarnString&& other) noexcept;
  VelkarnString& operator=(VelkarnString&& other) noexcept;
  VelkarnString(const VelkarnString&) = delete;
  VelkarnString& operator=(const VelkarnString&) = delete;

  // Releases the current text, then owns "text" (null leaves the string
  // empty). Throws ErrorCode_BadSequenceOfCalls when a text must be released
  // without a host context; "text" is then owned all the same.
  void Assign(char* text);

  // Throws ErrorCode_BadSequenceOfCalls when there is a text and no context.
  void Clear();

  // Null when empty; owned by this object.
  const char* GetContent() const { return str_; }

  bool IsNull() const { return str_ == nullptr; }

  // The text, or the empty text when null.
  void ToString(std::string& target) const;

  // Null text: logs "Cannot convert an empty memory buffer to JSON" and throws
  // ErrorCode_InternalError. Unparsable text: logs "Cannot convert some memory
  // buffer to JSON" and throws ErrorCode_BadFileFormat. "target" is changed
  // only on success.
  void ToJson(Json::Value& target) const;

private:
  char* str_ = nullptr;
};
}  // namespace VelkarnPlugins
