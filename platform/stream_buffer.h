#pragma once
// A stream's buffer, and the rule its scans rest on: past its capacity lie
// slack more bytes that may be read and written freely, so that a scan
// reads whole 64-byte blocks and a copy moves 128 bytes at a time without
// checking where the data ends (line_scan.h). Bytes nobody wrote there
// read as zero.

#include <cstddef>
#include <cstdlib>
#include <memory>

class StreamBuffer {
public:
    static constexpr size_t slack = 128;
    static constexpr size_t default_capacity = 4096;

    // Capacity for the next allocation (setvbuf); 0 keeps the default.
    void set_capacity(size_t capacity)
    {
        release();
        capacity_ = capacity;
    }
    // Capacity plus slack, page-aligned and zeroed; false when memory ran out.
    bool allocate();
    void release() { bytes_.reset(); }
    bool allocated() const { return bytes_ != nullptr; }

    char* data() const { return bytes_.get(); }
    size_t capacity() const { return capacity_; }
    // Room left for writing. A CR LF goes whole into a buffer of one byte,
    // so what is pending may pass the capacity.
    size_t room() const { return end < capacity_ ? capacity_ - end : 0; }
    size_t unread() const { return end - start; }
    void clear() { start = end = 0; }

    size_t start = 0;  // next unread byte (reading)
    size_t end = 0;    // end of valid bytes (reading) or of pending bytes (writing)

private:
    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char[], Free> bytes_;
    size_t capacity_ = 0;
};
