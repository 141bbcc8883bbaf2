#pragma once

#include <cstddef>
#include <list>
#include <string>

namespace Velkarn
{
// Append-only byte accumulator: small appends gather in a pending buffer
// (16384 bytes by default) and larger ones become chunks of their own, so
// that the whole content is copied once, by Flatten, into a string sized in
// one allocation. Not thread-safe: one owner thread.
class ChunkedBuffer
{
public:
  ChunkedBuffer();

  ChunkedBuffer(const ChunkedBuffer&) = delete;
  ChunkedBuffer& operator=(const ChunkedBuffer&) = delete;

  // Appends "size" bytes; zero bytes is a no-op ("data" may then be null).
  void AddChunk(const void* data, size_t size);
  void AddChunk(const std::string& data);
  void AddChunk(std::string::const_iterator begin, std::string::const_iterator end);

  // Replaces "result" with the whole content, in order; the buffer is then
  // empty and reusable, and its pending buffer keeps its size.
  void Flatten(std::string& result);

  // Moves the pending bytes into the chunk list, then resizes the pending
  // buffer. Zero makes every append a chunk of its own.
  void SetPendingBufferSize(size_t size);

  // Discards the whole content; the buffer is then empty and reusable.
  void Clear();

  // The number of bytes held, pending bytes included.
  size_t GetNumBytes() const { return numBytes_ + pendingPos_; }

  // The bytes waiting in the pending buffer, not yet in a chunk of their own.
  size_t GetNumPendingBytes() const { return pendingPos_; }

private:
  // Moves the used part of the pending buffer into a chunk of its own.
  void FlushPendingBuffer();

  size_t numBytes_;  // bytes in chunks_, pending bytes not included
  std::list<std::string> chunks_;
  std::string pendingBuffer_;
  size_t pendingPos_;  // bytes of pendingBuffer_ in use
};
}  // namespace Velkarn
