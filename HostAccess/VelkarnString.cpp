#include "HostAccess/VelkarnString.h"

#include "HostAccess/JsonText.h"
#include "HostAccess/PluginContext.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <cstring>
#include <utility>

namespace VelkarnPlugins
{
VelkarnString::~VelkarnString()
{
  if (str_ != nullptr && HasGlobalContext())
  {
    VelkarnPluginContext* context = GetGlobalContext();
    context->Free(str_);
  }
}

VelkarnString::VelkarnString(VelkarnString&& other) noexcept : str_(other.str_)
{
  other.str_ = nullptr;
}

VelkarnString& VelkarnString::operator=(VelkarnString&& other) noexcept
{
  if (this != &other)
  {
    VelkarnString old(std::move(*this));  // released when "old" goes
    str_ = other.str_;
    other.str_ = nullptr;
  }
  return *this;
}

void VelkarnString::Assign(char* text)
{
  char* previous = str_;
  str_ = text;

  if (previous != nullptr)
  {
    GetGlobalContext()->Free(previous);
  }
}

void VelkarnString::Clear()
{
  Assign(nullptr);
}

void VelkarnString::ToString(std::string& target) const
{
  if (str_ == nullptr)
  {
    target.clear();
  }
  else
  {
    target.assign(str_);
  }
}

void VelkarnString::ToJson(Json::Value& target) const
{
  if (str_ == nullptr)
  {
    LogError("Cannot convert an empty memory buffer to JSON");
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_InternalError);
  }

  if (!JsonText::Parse(target, str_, std::strlen(str_)))
  {
    LogError("Cannot convert some memory buffer to JSON");
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadFileFormat);
  }
}
}  // namespace VelkarnPlugins
