// The C library's streams: modes, the turn between reading and writing,
// positions, pieces and runs. What lies under them has files of its own:
// the descriptor (stream_descriptor), the buffer (stream_buffer), where a
// piece ends and how LF becomes CR LF (line_pieces), and the ways of
// scanning a buffer for them (line_scan).

#include "platform/file_stream.h"

#include "platform/files.h"
#include "platform/line_pieces.h"
#include "platform/line_scan.h"
#include "platform/stream_descriptor.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct ParsedMode {
    int flags = 0;
    bool text = true;
    bool readable = false;
    bool writable = false;
    bool append = false;
    bool ok = false;
};

ParsedMode parse_mode(const char* mode)
{
    ParsedMode m;
    if (!mode || !*mode)
        return m;
    bool update = std::strchr(mode + 1, '+') != nullptr;
    if (std::strchr(mode + 1, 'b'))
        m.text = false;
    switch (mode[0]) {
    case 'r':
        m.flags = update ? O_RDWR : O_RDONLY;
        m.readable = true;
        m.writable = update;
        break;
    case 'w':
        m.flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        m.writable = true;
        m.readable = update;
        break;
    case 'a':
        m.flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        m.writable = true;
        m.readable = update;
        m.append = true;
        break;
    default:
        return m;
    }
    m.flags |= O_CLOEXEC;
    m.ok = true;
    return m;
}

}  // namespace

FileStream::FileStream(int fd, long long position, bool text, bool readable, bool writable, bool append)
    : file_(fd, position), text_(text), readable_(readable), writable_(writable), append_(append)
{
}

std::unique_ptr<FileStream> FileStream::open(const std::string& path, const char* mode)
{
    ParsedMode m = parse_mode(mode);
    if (!m.ok) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = StreamDescriptor::open(path, m.flags);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<FileStream>(new FileStream(fd, m.append ? -1 : 0, m.text, m.readable, m.writable, m.append));
}

std::unique_ptr<FileStream> FileStream::adopt(int fd, const char* mode)
{
    ParsedMode m = parse_mode(mode);
    if (!m.ok || fd < 0) {
        errno = EINVAL;
        return nullptr;
    }
    return std::unique_ptr<FileStream>(new FileStream(fd, -1, m.text, m.readable, m.writable, m.append));
}

std::unique_ptr<FileStream> FileStream::open_temporary(Translation translation)
{
    std::string pattern = temporary_directory() + "/tovik-XXXXXX";
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // Unlinked at once: nobody else can reach it, and it goes with the last close.
    ::unlink(pattern.c_str());
    return std::unique_ptr<FileStream>(new FileStream(fd, 0, translation == Translation::text, true, true, false));
}

FileStream::~FileStream()
{
    close();
}

int FileStream::close()
{
    if (!file_.is_open())
        return -1;
    bool ok = !error_;
    if (last_ == Last::writing && !flush_buffer())
        ok = false;
    if (file_.close() != 0)
        ok = false;
    buffer_.release();
    return ok ? 0 : -1;
}

void FileStream::set_buffer_size(size_t size)
{
    if (last_ != Last::none || size == 0)
        return;
    buffer_.set_capacity(size);
}

bool FileStream::flush_buffer()
{
    if (last_ != Last::writing || buffer_.end == 0)
        return true;
    bool ok = file_.write_all(buffer_.data(), buffer_.end);
    buffer_.end = 0;
    if (!ok)
        error_ = true;
    return ok;
}

bool FileStream::begin_reading()
{
    if (!file_.is_open() || !readable_) {
        error_ = true;
        return false;
    }
    if (last_ == Last::writing) {
        if (!flush_buffer())
            return false;
        buffer_.clear();
    }
    if (!buffer_.allocated() && !buffer_.allocate()) {
        error_ = true;
        return false;
    }
    last_ = Last::reading;
    return true;
}

bool FileStream::begin_writing()
{
    if (!file_.is_open() || !writable_) {
        error_ = true;
        return false;
    }
    if (last_ == Last::reading) {
        // Give back what was read ahead, so writing continues where the
        // reader stands.
        off_t back = static_cast<off_t>(buffer_.unread());
        file_.forget_offset();
        if (back > 0 && !append_ && file_.seek(-back, SEEK_CUR) < 0) {
            error_ = true;
            return false;
        }
        buffer_.clear();
    }
    if (!buffer_.allocated() && !buffer_.allocate()) {
        error_ = true;
        return false;
    }
    last_ = Last::writing;
    return true;
}

bool FileStream::fill()
{
    buffer_.clear();
    const ssize_t n = file_.read(buffer_.data(), buffer_.capacity());
    if (n < 0) {
        error_ = true;
        return false;
    }
    if (n == 0) {
        eof_ = true;
        return false;
    }
    buffer_.end = static_cast<size_t>(n);
    return true;
}

int FileStream::next_byte()
{
    if (buffer_.start == buffer_.end && !fill())
        return eof;
    return static_cast<unsigned char>(buffer_.data()[buffer_.start++]);
}

int FileStream::peek_byte()
{
    if (buffer_.start == buffer_.end && !fill())
        return eof;
    return static_cast<unsigned char>(buffer_.data()[buffer_.start]);
}

int FileStream::get_char()
{
    if (last_ != Last::reading && !begin_reading())
        return eof;
    int c = next_byte();
    if (c == '\r' && text_) {
        int n = peek_byte();
        if (n == '\n') {
            ++buffer_.start;
            return '\n';
        }
        // A CR at the very end: the end-of-file state from peeking must not
        // hide the CR itself.
        if (n == eof)
            eof_ = false;
    }
    return c;
}

size_t FileStream::get_piece(char* buffer, int size)
{
    if (size <= 0 || (last_ != Last::reading && !begin_reading()))
        return 0;
    size_t count = 0;
    const size_t limit = static_cast<size_t>(size) - 1;
    while (count < limit) {
        if (buffer_.start == buffer_.end && !fill())
            break;
        const char* from = buffer_.data() + buffer_.start;
        const PieceEnd piece = piece_end(from, buffer_.unread(), limit - count, text_);
        buffer_.start += piece.taken;
        if (piece.line_end) {
            // The byte after the characters is the LF, or the CR of a CR LF.
            std::memcpy(buffer + count, from, piece.length + 1);
            count += piece.length;
            buffer[count++] = '\n';
            break;
        }
        std::memcpy(buffer + count, from, piece.length);
        count += piece.length;
        if (piece.state == PieceEnd::State::whole)
            break;
        if (piece.state == PieceEnd::State::cr_last) {
            // The LF of this CR may come with the next fill.
            int c = get_char();
            if (c == eof)
                break;
            buffer[count++] = static_cast<char>(c);
            if (c == '\n')
                break;
        }
    }
    if (count > 0)
        buffer[count] = '\0';
    return count;
}

// The piece at the reading position when it lies whole in the buffer.
inline bool FileStream::piece_in_buffer(size_t limit, PieceView& piece)
{
    const char* from = buffer_.data() + buffer_.start;
    const PieceEnd end = piece_end(from, buffer_.unread(), limit, text_);
    if (end.state != PieceEnd::State::whole)
        return false;
    buffer_.start += end.taken;
    piece = {from, end.length, end.line_end};
    return true;
}

FileStream::PieceView FileStream::view_piece(char* scratch, int size)
{
    PieceView piece;
    if (size > 1 && last_ == Last::reading && buffer_.start < buffer_.end &&
        piece_in_buffer(static_cast<size_t>(size) - 1, piece))
        return piece;
    size_t n = get_piece(scratch, size);
    if (n > 0 && scratch[n - 1] == '\n')
        return {scratch, n - 1, true};
    return {scratch, n, false};
}

// Appends bytes that need no translation, copying them into the buffer
// here where they fit.
inline void FileStream::put_bytes(const char* data, size_t size)
{
    if (last_ == Last::writing && !text_ && size <= buffer_.room()) {
        std::memcpy(buffer_.data() + buffer_.end, data, size);
        buffer_.end += size;
    } else {
        write(data, size);
    }
}

FileStream::PieceView FileStream::copy_pieces_until(FileStream* out, std::string_view prefix, char* scratch, int size,
                                                    size_t& copied)
{
    copied = 0;
    const size_t limit = size > 1 ? static_cast<size_t>(size) - 1 : 0;
    // The raw bytes compared at a piece's start stand for its characters
    // only when the piece can hold the whole prefix; out's buffer takes them
    // as they are only when it is binary.
    const bool in_place = !prefix.empty() && prefix.size() <= limit && (!out || !out->text_);
    const LineScan& scan = line_scan();
    for (;;) {
        // Whole pieces in the buffer go straight into out's.
        if (in_place && last_ == Last::reading && buffer_.start < buffer_.end &&
            (!out || out->last_ == Last::writing)) {
            PieceWalk walk{buffer_.data(), buffer_.end, limit, text_, prefix};
            if (out) {
                walk.to = out->buffer_.data() + out->buffer_.end;
                walk.room = out->buffer_.room();
            }
            const WalkEnd end = scan.walk_pieces(walk, buffer_.start);
            buffer_.start = end.next;
            copied += end.copied;
            if (out) {
                out->buffer_.end += end.copied;
                if (out->error_)
                    return {};
            }
            if (end.stop == WalkEnd::Stop::prefix)
                return view_piece(scratch, size);
        }
        // A piece across the end of the buffer, one that fills out's buffer
        // (written here, so that out writes whole buffers), the first piece
        // out takes, or a prefix the pieces cannot show in place.
        PieceView piece = view_piece(scratch, size);
        if (piece.size() == 0)
            return piece;
        if (piece.length >= prefix.size() && std::memcmp(piece.text, prefix.data(), prefix.size()) == 0)
            return piece;
        copied += piece.size();
        if (!out)
            continue;
        out->put_bytes(piece.text, piece.length);
        if (piece.line_end)
            out->put_bytes("\n", 1);
        if (out->error_)
            return {};
    }
}

char* FileStream::get_line(char* buffer, int size)
{
    return get_piece(buffer, size) > 0 ? buffer : nullptr;
}

bool FileStream::get_line(std::string& line, size_t max_chars)
{
    line.resize(max_chars + 1);
    char* got = get_line(line.data(), static_cast<int>(max_chars + 1));
    if (!got) {
        line.clear();
        return false;
    }
    line.resize(std::strlen(line.data()));
    return true;
}

size_t FileStream::read(void* buffer, size_t size)
{
    if (size == 0 || (last_ != Last::reading && !begin_reading()))
        return 0;
    char* out = static_cast<char*>(buffer);
    size_t count = 0;
    if (!text_) {
        while (count < size) {
            if (buffer_.start == buffer_.end && !fill())
                break;
            size_t n = std::min(size - count, buffer_.unread());
            std::memcpy(out + count, buffer_.data() + buffer_.start, n);
            buffer_.start += n;
            count += n;
        }
        return count;
    }
    while (count < size) {
        int c = get_char();
        if (c == eof)
            break;
        out[count++] = static_cast<char>(c);
    }
    return count;
}

std::string_view FileStream::read_view(size_t size)
{
    if (size == 0 || text_ || (last_ != Last::reading && !begin_reading()))
        return {};
    if (buffer_.start == buffer_.end && !fill())
        return {};
    const size_t n = std::min(size, buffer_.unread());
    const char* at = buffer_.data() + buffer_.start;
    buffer_.start += n;
    return {at, n};
}

int FileStream::put_char(int c)
{
    char ch = static_cast<char>(c);
    return write(&ch, 1) == 1 ? static_cast<unsigned char>(ch) : eof;
}

size_t FileStream::write(const void* data, size_t size)
{
    if (size == 0)
        return 0;
    // Most writes are short and fit the buffer whole; as text most are a
    // line piece, whose only LF, if any, is its last character.
    if (last_ == Last::writing && size < buffer_.room()) {
        const char* in = static_cast<const char*>(data);
        char* to = buffer_.data() + buffer_.end;
        if (!text_) {
            std::memcpy(to, in, size);
            buffer_.end += size;
            return size;
        }
        const void* nl = std::memchr(in, '\n', size);
        if (!nl) {
            std::memcpy(to, in, size);
            buffer_.end += size;
            return size;
        }
        if (nl == in + size - 1) {
            std::memcpy(to, in, size - 1);
            to[size - 1] = '\r';
            to[size] = '\n';
            buffer_.end += size + 1;
            return size;
        }
    }
    if (last_ != Last::writing && !begin_writing())
        return 0;
    const char* in = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        if (buffer_.end >= buffer_.capacity() && !flush_buffer())
            return done;
        if (text_) {
            if (buffer_.room() < 2 && in[done] == '\n') {
                // A CR LF is never split between two writes to the file;
                // in a buffer of one byte it goes whole, past the capacity.
                if (buffer_.end > 0 && !flush_buffer())
                    return done;
                if (buffer_.room() < 2) {
                    buffer_.data()[buffer_.end++] = '\r';
                    buffer_.data()[buffer_.end++] = '\n';
                    ++done;
                    continue;
                }
            }
            size_t written = 0;
            done += line_scan().expand_line_ends(in + done, size - done, buffer_.data() + buffer_.end, buffer_.room(),
                                                 written);
            buffer_.end += written;
        } else {
            size_t n = std::min(buffer_.room(), size - done);
            std::memcpy(buffer_.data() + buffer_.end, in + done, n);
            buffer_.end += n;
            done += n;
        }
    }
    return done;
}

int FileStream::vprint(const char* format, va_list args)
{
    char small[512];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) {
        error_ = true;
        return -1;
    }
    if (static_cast<size_t>(n) < sizeof small)
        return write(small, static_cast<size_t>(n)) == static_cast<size_t>(n) ? n : -1;
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, args);
    return write(big.data(), static_cast<size_t>(n)) == static_cast<size_t>(n) ? n : -1;
}

int FileStream::print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vprint(format, args);
    va_end(args);
    return n;
}

int FileStream::flush()
{
    if (!file_.is_open())
        return -1;
    if (last_ == Last::writing)
        return flush_buffer() ? 0 : -1;
    return 0;
}

int FileStream::sync()
{
    if (flush() != 0)
        return -1;
    if (file_.sync() != 0) {
        error_ = true;
        return -1;
    }
    return 0;
}

void FileStream::reserve(long long size)
{
    const long at = tell();
    if (size <= 0 || at < 0 || !writable_)
        return;
    // Never the C library's fallback, which writes zeros. A disk too full
    // for all of it may leave part taken.
    if (::fallocate(descriptor(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(at + size)) == 0 ||
        (errno != EOPNOTSUPP && errno != ENOSYS))
        reserved_ = true;
}

void FileStream::release_reserve()
{
    if (!reserved_ || flush() != 0)
        return;
    reserved_ = false;
    // Cut to its own size, ext4 lets go of the blocks past it.
    struct stat status {};
    if (::fstat(descriptor(), &status) == 0)
        ::ftruncate(descriptor(), status.st_size);
}

long long FileStream::bytes_left()
{
    struct stat status {};
    const long at = tell();
    if (at < 0 || ::fstat(descriptor(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < at)
        return 0;
    return static_cast<long long>(status.st_size - at);
}

long FileStream::tell()
{
    if (!file_.is_open())
        return -1;
    if (last_ == Last::reading && file_.known_offset() >= 0)
        return static_cast<long>(file_.known_offset() - static_cast<long long>(buffer_.unread()));
    off_t pos = file_.offset();
    if (pos < 0)
        return -1;
    if (last_ == Last::reading)
        pos -= static_cast<off_t>(buffer_.unread());
    else if (last_ == Last::writing) {
        if (append_) {
            // Appends land at the end whatever the position says.
            off_t size = file_.seek(0, SEEK_END);
            file_.seek(pos, SEEK_SET);
            pos = size;
        }
        pos += static_cast<off_t>(buffer_.end);
    }
    return static_cast<long>(pos);
}

int FileStream::seek(long offset, int whence)
{
    if (!file_.is_open())
        return -1;
    if (whence == SEEK_CUR) {
        long here = tell();
        if (here < 0)
            return -1;
        offset += here;
        whence = SEEK_SET;
    }
    // A reader whose buffer holds the place only moves within it, so that
    // positioned reads close together cost no system calls.
    if (last_ == Last::reading && whence == SEEK_SET && offset >= 0) {
        off_t here = file_.offset();
        off_t first = here - static_cast<off_t>(buffer_.end);
        if (here >= 0 && offset >= first && offset <= here) {
            buffer_.start = static_cast<size_t>(offset - first);
            eof_ = false;
            return 0;
        }
    }
    if (last_ == Last::writing && !flush_buffer())
        return -1;
    buffer_.clear();
    last_ = Last::none;
    if (file_.seek(static_cast<off_t>(offset), whence) < 0)
        return -1;
    eof_ = false;
    return 0;
}

void FileStream::rewind()
{
    seek(0, SEEK_SET);
    error_ = false;
    eof_ = false;
}
