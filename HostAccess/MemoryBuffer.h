#pragma once

#include "Sdk/VelkarnPluginSdk.h"

#include <json/value.h>

#include <cstddef>
#include <map>
#include <string>

namespace VelkarnPlugins
{
// Owns one block of bytes allocated by the host (data and 32-bit size; empty:
// null and 0). The block is released through the host context's Free before
// every new fill, on Clear() and on destruction, on every path. Move-only;
// used by one thread at a time.
//
// Internal REST members: release the content, call the host's REST API with
// this buffer as the answer target, and return true on success. The host's
// "not found" codes (ErrorCode_InexistentItem, ErrorCode_UnknownResource) give
// false with an empty buffer; any other code throws a VelkarnException with
// that code and leaves the buffer empty and owning nothing. Without a host
// context they throw ErrorCode_BadSequenceOfCalls.
class MemoryBuffer
{
public:
  MemoryBuffer();
  ~MemoryBuffer();

  MemoryBuffer(MemoryBuffer&& other) noexcept;
  MemoryBuffer& operator=(MemoryBuffer&& other) noexcept;
  MemoryBuffer(const MemoryBuffer&) = delete;
  MemoryBuffer& operator=(const MemoryBuffer&) = delete;

  // Releases the content. Throws ErrorCode_BadSequenceOfCalls when there is
  // content and no host context.
  void Clear();

  // Takes the content of a record that the host filled, after releasing the
  // own content; "other" is left empty.
  void Assign(VelkarnPluginMemoryBuffer& other);

  void Swap(MemoryBuffer& other) noexcept;

  // Gives up ownership: the caller must release the returned data.
  VelkarnPluginMemoryBuffer Release();

  const void* GetData() const { return buffer_.data; }
  size_t GetSize() const { return buffer_.size; }
  bool IsEmpty() const { return buffer_.data == nullptr || buffer_.size == 0; }

  // The bytes, or the empty text when empty.
  void ToString(std::string& target) const;

  // Empty: throws ErrorCode_InternalError (nothing logged). Unparsable: logs
  // "Cannot convert some memory buffer to JSON" and throws
  // ErrorCode_BadFileFormat. "target" is changed only on success.
  void ToJson(Json::Value& target) const;

  bool RestApiGet(const std::string& uri, bool throughPlugins);

  // Headers are passed in ascending name order; an empty map passes none.
  bool RestApiGet(const std::string& uri, const std::map<std::string, std::string>& headers,
                  bool throughPlugins);

  // A body larger than the host's 32-bit count throws ErrorCode_NotEnoughMemory.
  bool RestApiPost(const std::string& uri, const void* body, size_t size, bool throughPlugins);
  bool RestApiPut(const std::string& uri, const void* body, size_t size, bool throughPlugins);

  // The body is the compact one-line JSON text of "body".
  bool RestApiPost(const std::string& uri, const Json::Value& body, bool throughPlugins);
  bool RestApiPut(const std::string& uri, const Json::Value& body, bool throughPlugins);

  // The body is "body", byte for byte (not JSON-encoded).
  bool RestApiPost(const std::string& uri, const std::string& body, bool throughPlugins);
  bool RestApiPut(const std::string& uri, const std::string& body, bool throughPlugins);

  bool RestApiDelete(const std::string& uri, bool throughPlugins);

  // 0 does nothing; any other code releases the content and throws it.
  void Check(int code);

  // 0 gives true; the "not found" codes release the content and give false;
  // any other code releases the content and throws it.
  bool CheckHttp(int code);

  // The record for a host service to fill; only for this layer's own calls.
  // The buffer must be empty (Clear() first).
  VelkarnPluginMemoryBuffer* GetTarget() { return &buffer_; }

private:
  bool CallHostRest(VelkarnPluginHttpMethod method, const std::string& uri, const void* body, size_t size,
                    const std::map<std::string, std::string>& headers, bool throughPlugins);

  // Frees the content if any, never throws (used where throwing is not an
  // option: destructor, failure paths).
  void ReleaseQuietly() noexcept;

  VelkarnPluginMemoryBuffer buffer_;
};
}  // namespace VelkarnPlugins
