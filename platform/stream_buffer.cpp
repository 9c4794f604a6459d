#include "platform/stream_buffer.h"

#include <cstring>

namespace {

constexpr size_t page_size = 4096;

}  // namespace

// On a page: read() copies file data several times more slowly into a
// buffer that begins a few bytes into one, as one from malloc may.
bool StreamBuffer::allocate()
{
    if (capacity_ == 0)
        capacity_ = default_capacity;
    const size_t size = (capacity_ + slack + page_size - 1) / page_size * page_size;
    bytes_.reset(static_cast<char*>(std::aligned_alloc(page_size, size)));
    if (!bytes_)
        return false;
    std::memset(bytes_.get(), 0, size);
    return true;
}
