/*
 * Keeps one host-allocated block per MemoryBuffer and frees it through the host context before it
 * is refilled and when the object dies. The REST members all lead into CallHostRest. It empties
 * the buffer, packs the URI, body and headers into the host's parameter record with buffer_ as the
 * answer target, invokes the host service and passes the returned code to CheckHttp. Check and
 * CheckHttp turn host codes into a boolean or a VelkarnException, releasing whatever the host left
 * on failure. Release and Assign move raw ownership out and in, and MakeEmpty restores the
 * null-and-zero state after every hand-over so that no block has two owners.
 */
#include "HostAccess/MemoryBuffer.h"

#include "HostAccess/ErrorCodes.h"
#include "HostAccess/JsonText.h"
#include "HostAccess/PluginContext.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <limits>
#include <vector>

namespace VelkarnPlugins
{
namespace
{
void MakeEmpty(VelkarnPluginMemoryBuffer& buffer)
{
  buffer.data = nullptr;
  buffer.size = 0;
}

// Rejects sizes that do not fit the host's 32-bit count before the narrowing cast: 4294967296
// bytes throws, while 4294967295 still passes.
uint32_t CheckBodySize(size_t size)
{
  if (size > std::numeric_limits<uint32_t>::max())
  {
    // The host counts bytes on 32 bits: a larger body would be cut silently.
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_NotEnoughMemory);
  }
  return static_cast<uint32_t>(size);
}
}  // namespace

MemoryBuffer::MemoryBuffer()
{
  MakeEmpty(buffer_);
}

MemoryBuffer::~MemoryBuffer()
{
  ReleaseQuietly();
}

// The moved-from buffer is reset so that only this object frees the block.
MemoryBuffer::MemoryBuffer(MemoryBuffer&& other) noexcept : buffer_(other.buffer_)
{
  MakeEmpty(other.buffer_);
}

MemoryBuffer& MemoryBuffer::operator=(MemoryBuffer&& other) noexcept
{
  // Without this test a self-move would free the block and then copy the freed pointer back into
  // buffer_.
  if (this != &other)
  {
    ReleaseQuietly();
    buffer_ = other.buffer_;
    MakeEmpty(other.buffer_);
  }
  return *this;
}

void MemoryBuffer::ReleaseQuietly() noexcept
{
  // Without a context there is no Free to call, so the block is dropped instead of throwing; this
  // keeps the destructor and the failure paths noexcept.
  if (buffer_.data != nullptr && HasGlobalContext())
  {
    VelkarnPluginContext* context = GetGlobalContext();
    context->Free(buffer_.data);
  }
  MakeEmpty(buffer_);
}

void MemoryBuffer::Clear()
{
  if (buffer_.data != nullptr)
  {
    // Unlike ReleaseQuietly, this throws through GetGlobalContext when there is content but no
    // stored context, and buffer_ is then left unchanged.
    VelkarnPluginContext* context = GetGlobalContext();
    context->Free(buffer_.data);
  }
  MakeEmpty(buffer_);
}

void MemoryBuffer::Assign(VelkarnPluginMemoryBuffer& other)
{
  // Releasing first keeps the current block from leaking; emptying "other" afterwards keeps it
  // from becoming a second owner.
  Clear();
  buffer_ = other;
  MakeEmpty(other);
}

void MemoryBuffer::Swap(MemoryBuffer& other) noexcept
{
  std::swap(buffer_, other.buffer_);
}

VelkarnPluginMemoryBuffer MemoryBuffer::Release()
{
  // No Free here: the returned record now owns the block.
  VelkarnPluginMemoryBuffer result = buffer_;
  MakeEmpty(buffer_);
  return result;
}

void MemoryBuffer::ToString(std::string& target) const
{
  // IsEmpty also covers a non-null pointer with size 0, so such a block yields the empty text.
  if (IsEmpty())
  {
    target.clear();
  }
  else
  {
    target.assign(static_cast<const char*>(buffer_.data), buffer_.size);
  }
}

void MemoryBuffer::ToJson(Json::Value& target) const
{
  if (IsEmpty())
  {
    // An empty answer cannot hold JSON, so it is refused before parsing.
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_InternalError);
  }

  if (!JsonText::Parse(target, buffer_.data, buffer_.size))
  {
    LogError("Cannot convert some memory buffer to JSON");
    throw Velkarn::VelkarnException(Velkarn::ErrorCode_BadFileFormat);
  }
}

void MemoryBuffer::Check(int code)
{
  if (code != Velkarn::ErrorCode_Success)
  {
    // A failing host should leave the buffer empty; whatever it left anyway
    // is still ours to release.
    ReleaseQuietly();
    throw Velkarn::VelkarnException(ToFrameworkErrorCode(static_cast<VelkarnPluginErrorCode>(code)));
  }
}

bool MemoryBuffer::CheckHttp(int code)
{
  // These two codes mean "not found" and are reported as false instead of an exception; every
  // other code, success included, goes through Check.
  if (code == Velkarn::ErrorCode_InexistentItem || code == Velkarn::ErrorCode_UnknownResource)
  {
    ReleaseQuietly();
    return false;
  }

  Check(code);
  return true;
}

bool MemoryBuffer::CallHostRest(VelkarnPluginHttpMethod method, const std::string& uri, const void* body,
                                size_t size, const std::map<std::string, std::string>& headers,
                                bool throughPlugins)
{
  // The host writes its answer into buffer_, so the old block must be freed first or it would be
  // overwritten and leak; with no context, Clear or the following GetGlobalContext throws before
  // anything is sent.
  Clear();
  VelkarnPluginContext* context = GetGlobalContext();

  // std::map iterates in ascending name order, as the host expects.
  std::vector<const char*> keys;
  std::vector<const char*> values;
  keys.reserve(headers.size());
  values.reserve(headers.size());
  // The pointers refer into the map's own strings, so "headers" must outlive the service call;
  // keys[i] and values[i] stay paired by index.
  for (const auto& header : headers)
  {
    keys.push_back(header.first.c_str());
    values.push_back(header.second.c_str());
  }

  _VelkarnPluginCallHostRest parameters{};
  parameters.target = &buffer_;
  parameters.method = method;
  parameters.uri = uri.c_str();
  parameters.bodySize = CheckBodySize(size);
  // A zero-size body is sent as a null pointer, whatever "body" points to.
  parameters.body = (size == 0 ? nullptr : body);
  parameters.headersCount = static_cast<uint32_t>(headers.size());
  // An empty map sends null arrays with a count of 0 instead of pointers into empty vectors.
  parameters.headersKeys = (headers.empty() ? nullptr : keys.data());
  parameters.headersValues = (headers.empty() ? nullptr : values.data());
  parameters.throughPlugins = (throughPlugins ? 1 : 0);

  return CheckHttp(context->InvokeService(context, VelkarnPluginService_CallHostRest, &parameters));
}

bool MemoryBuffer::RestApiGet(const std::string& uri, bool throughPlugins)
{
  return CallHostRest(VelkarnPluginHttpMethod_Get, uri, nullptr, 0, {}, throughPlugins);
}

bool MemoryBuffer::RestApiGet(const std::string& uri, const std::map<std::string, std::string>& headers,
                              bool throughPlugins)
{
  return CallHostRest(VelkarnPluginHttpMethod_Get, uri, nullptr, 0, headers, throughPlugins);
}

bool MemoryBuffer::RestApiPost(const std::string& uri, const void* body, size_t size, bool throughPlugins)
{
  return CallHostRest(VelkarnPluginHttpMethod_Post, uri, body, size, {}, throughPlugins);
}

bool MemoryBuffer::RestApiPut(const std::string& uri, const void* body, size_t size, bool throughPlugins)
{
  return CallHostRest(VelkarnPluginHttpMethod_Put, uri, body, size, {}, throughPlugins);
}

bool MemoryBuffer::RestApiPost(const std::string& uri, const Json::Value& body, bool throughPlugins)
{
  // The JSON value is written once as compact text and sent through the text-body overload.
  return RestApiPost(uri, JsonText::WriteCompact(body), throughPlugins);
}

bool MemoryBuffer::RestApiPut(const std::string& uri, const Json::Value& body, bool throughPlugins)
{
  return RestApiPut(uri, JsonText::WriteCompact(body), throughPlugins);
}

bool MemoryBuffer::RestApiPost(const std::string& uri, const std::string& body, bool throughPlugins)
{
  // The string's bytes go out unchanged with their exact length, embedded zero bytes included.
  return RestApiPost(uri, body.data(), body.size(), throughPlugins);
}

bool MemoryBuffer::RestApiPut(const std::string& uri, const std::string& body, bool throughPlugins)
{
  return RestApiPut(uri, body.data(), body.size(), throughPlugins);
}

bool MemoryBuffer::RestApiDelete(const std::string& uri, bool throughPlugins)
{
  return CallHostRest(VelkarnPluginHttpMethod_Delete, uri, nullptr, 0, {}, throughPlugins);
}
}  // namespace VelkarnPlugins
