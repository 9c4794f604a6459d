#pragma once
// The descriptor under a FileStream: every system call the stream makes on
// its file, each retried when a signal interrupts it, the place in the file
// where that is known without asking, and the test hook that makes writes
// fail as on a full disk.

#include <string>
#include <sys/types.h>

class StreamDescriptor {
public:
    StreamDescriptor() = default;
    // Owns fd; position is where it stands (-1: not known).
    StreamDescriptor(int fd, long long position) : fd_(fd), position_(position) {}
    ~StreamDescriptor() { close(); }
    StreamDescriptor(const StreamDescriptor&) = delete;
    StreamDescriptor& operator=(const StreamDescriptor&) = delete;

    // open(2) of path with flags, and mode 0666 for a new file. A directory
    // is refused with EISDIR. The descriptor, or -1 with errno.
    static int open(const std::string& path, int flags);

    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }

    // One read(2) of at most size bytes: the bytes read, 0 at the end of
    // the file, -1 on error.
    ssize_t read(char* buffer, size_t size);
    // All of data, over as many write(2) calls as it takes; false with
    // errno on error.
    bool write_all(const char* data, size_t size);
    // lseek(2); the place it lands is known afterwards.
    off_t seek(off_t offset, int whence);
    // Where the descriptor stands, asked only when not known.
    off_t offset();
    // The same, or -1 where only asking would tell.
    long long known_offset() const { return position_; }
    // After a move the stream does not follow (a write in append mode).
    void forget_offset() { position_ = -1; }
    int sync();
    // 0, or -1 when close(2) failed; closed either way.
    int close();

    // Writes fail with ENOSPC once this many more bytes would reach the
    // file; negative switches it off.
    void fail_writes_after(long bytes) { fail_after_ = bytes; }

private:
    int fd_ = -1;
    long long position_ = -1;
    long fail_after_ = -1;
};
