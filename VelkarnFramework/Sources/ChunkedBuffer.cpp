#include "VelkarnFramework/Sources/ChunkedBuffer.h"

#include <cstring>

namespace Velkarn
{
namespace
{
const size_t kDefaultPendingBufferSize = 16384;
}

ChunkedBuffer::ChunkedBuffer() : numBytes_(0), pendingBuffer_(kDefaultPendingBufferSize, '\0'), pendingPos_(0)
{
}

void ChunkedBuffer::FlushPendingBuffer()
{
  if (!pendingBuffer_.empty() && pendingPos_ != 0)
  {
    chunks_.emplace_back(pendingBuffer_.data(), pendingPos_);
    numBytes_ += pendingPos_;
    pendingPos_ = 0;
  }
}

void ChunkedBuffer::AddChunk(const void* data, size_t size)
{
  if (size == 0)
  {
    return;
  }

  if (pendingPos_ + size <= pendingBuffer_.size())
  {
    memcpy(&pendingBuffer_[pendingPos_], data, size);
    pendingPos_ += size;
    return;
  }

  FlushPendingBuffer();

  if (!pendingBuffer_.empty() && size < pendingBuffer_.size())
  {
    memcpy(&pendingBuffer_[0], data, size);
    pendingPos_ = size;
  }
  else
  {
    chunks_.emplace_back(reinterpret_cast<const char*>(data), size);
    numBytes_ += size;
  }
}

void ChunkedBuffer::AddChunk(const std::string& data)
{
  AddChunk(data.data(), data.size());
}

void ChunkedBuffer::AddChunk(std::string::const_iterator begin, std::string::const_iterator end)
{
  if (begin < end)
  {
    AddChunk(&*begin, static_cast<size_t>(end - begin));
  }
}

void ChunkedBuffer::Flatten(std::string& result)
{
  FlushPendingBuffer();

  // One allocation, and no zero-filling pass (resize would write every byte
  // once before the copy writes it again). Each chunk is released as soon as
  // it is copied, so the content is held twice only chunk by chunk.
  std::string flat;
  flat.reserve(numBytes_);
  while (!chunks_.empty())
  {
    flat.append(chunks_.front());
    chunks_.pop_front();
  }

  result.swap(flat);
  numBytes_ = 0;
}

void ChunkedBuffer::SetPendingBufferSize(size_t size)
{
  FlushPendingBuffer();
  pendingBuffer_.resize(size);
}

void ChunkedBuffer::Clear()
{
  chunks_.clear();
  numBytes_ = 0;
  pendingPos_ = 0;
}
}  // namespace Velkarn
