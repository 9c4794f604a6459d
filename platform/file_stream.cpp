#include "platform/file_stream.h"

#include "platform/files.h"
#include "platform/line_pieces.h"
#include "platform/stream_descriptor.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Steps through the LFs of a buffer: with SSE2 a 64-byte block at a time,
// its LFs kept as a bit mask, which costs much less than a search per line.
class LineEnds {
public:
    // The buffer must be readable 64 bytes past end.
    LineEnds(const char* base, size_t end, size_t from) : base_(base), end_(end)
    {
#if defined(__SSE2__)
        block_ = from & ~size_t{63};
        bits_ = mask(block_) & (~uint64_t{0} << (from - block_));
        find();
#else
        at_ = search(from);
#endif
    }

    // The first LF not yet passed, or end when there is none.
    size_t current() const { return at_; }
    // Passes the current LF.
    void advance()
    {
#if defined(__SSE2__)
        bits_ &= bits_ - 1;
        find();
#else
        at_ = search(at_ + 1);
#endif
    }

private:
#if defined(__SSE2__)
    void find()
    {
        while (bits_ == 0) {
            block_ += 64;
            if (block_ >= end_) {
                at_ = end_;
                return;
            }
            bits_ = mask(block_);
        }
        const size_t at = block_ + static_cast<size_t>(__builtin_ctzll(bits_));
        at_ = at < end_ ? at : end_;
    }
    uint64_t mask(size_t block) const
    {
        const __m128i lf = _mm_set1_epi8('\n');
        const char* at = base_ + block;
        uint64_t m = 0;
        for (int i = 0; i < 4; ++i) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * i));
            m |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)))) << (16 * i);
        }
        return m;
    }
    size_t block_ = 0;
    uint64_t bits_ = 0;
#else
    size_t search(size_t from) const
    {
        const void* nl = from < end_ ? std::memchr(base_ + from, '\n', end_ - from) : nullptr;
        return nl ? static_cast<size_t>(static_cast<const char*>(nl) - base_) : end_;
    }
#endif
    const char* base_;
    size_t end_;
    size_t at_ = 0;
};

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TOVIK_BLOCK_COPY 1

// Whole lines found 64 bytes at a time: masks of the LFs, CRs and first
// characters of a block show the line starts and the CRs to leave out, and
// the bytes between those CRs go out in one fixed-size copy each, which
// costs less than a search and a sized copy per line.
#define TOVIK_AVX2 __attribute__((target("avx2,bmi")))

// Reads stay this far before the end of the bytes; the copies write up to
// this far past what they have put.
constexpr size_t block_margin = 192;

struct BlockMasks {
    uint64_t lf;
    uint64_t cr;
    uint64_t first;
};

TOVIK_AVX2 inline uint64_t equal_mask(__m256i low, __m256i high, char c)
{
    const __m256i v = _mm256_set1_epi8(c);
    const uint64_t lo = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, v)));
    const uint64_t hi = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, v)));
    return lo | hi << 32;
}

TOVIK_AVX2 inline BlockMasks block_masks(const char* at, char first)
{
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
    return {equal_mask(low, high, '\n'), equal_mask(low, high, '\r'), equal_mask(low, high, first)};
}

// Copies size bytes in whole 128-byte steps, so up to 127 bytes more are
// read and written. No call to memcpy even for long runs: a call in the
// loop would cost every block reloads of what the registers hold.
TOVIK_AVX2 inline void copy_run(char* to, const char* from, size_t size)
{
    size_t i = 0;
    do {
        for (size_t j = 0; j < 128; j += 32)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + j),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + j)));
        i += 128;
    } while (i < size);
}

// Copies the lines from base[p] on, which begins a line, to `to`, leaving
// out the CR of every CR LF when text. Stops at a line start: before a line
// that begins with first, before a line with more than longest bytes before
// its LF (it may need more than one piece), or where fewer than
// block_margin bytes are left to read (before stop) or to write (room).
// Returns that line start; written is what it put there.
TOVIK_AVX2 size_t copy_short_lines(const char* base, size_t p, size_t stop, size_t longest, bool text, char first,
                                   char* to, size_t room, size_t& written)
{
    size_t line = p;  // the last line start passed
    size_t run = p;   // the first byte not yet copied
    size_t w = 0;
    size_t b = p;
    uint64_t starts_carry = 1;  // p begins a line
    while (b + block_margin <= stop && w + (b + 64 - run) + block_margin <= room) {
        const char* from = base + b;
        const BlockMasks m = block_masks(from, first);
        // Only the line that ends at the block's first LF can have begun
        // long before.
        if (b + _tzcnt_u64(m.lf) - line > longest)
            break;
        uint64_t drop = 0;
        if (text)
            drop = m.cr & ((m.lf >> 1) | (static_cast<uint64_t>(from[64] == '\n') << 63));
        const uint64_t candidates = ((m.lf << 1) | starts_carry) & m.first;
        if (candidates)
            drop &= (uint64_t{1} << _tzcnt_u64(candidates)) - 1;
        for (; drop; drop = _blsr_u64(drop)) {
            const size_t cr = b + _tzcnt_u64(drop);
            copy_run(to + w, base + run, cr - run);
            w += cr - run;
            run = cr + 1;
        }
        if (candidates) {
            line = b + _tzcnt_u64(candidates);
            break;
        }
        if (m.lf)
            line = b + 64 - static_cast<size_t>(__builtin_clzll(m.lf));
        starts_carry = m.lf >> 63;
        b += 64;
    }
    if (run > line) {
        // A CR left out at the end of a block whose LF begins the next: the
        // line it ends is not passed yet, so give back what it put.
        written = w - (run - 1 - line);
    } else {
        copy_run(to + w, base + run, line - run);
        written = w + line - run;
    }
    return line;
}

// Copies in[0, size) to `to` with each LF as CR LF, as far as whole blocks
// go with block_margin bytes to spare before size; returns the bytes taken
// and sets written. `to` needs room for twice what is taken and 128 more.
TOVIK_AVX2 size_t expand_line_ends_avx2(const char* in, size_t size, char* to, size_t& written)
{
    const __m256i lf = _mm256_set1_epi8('\n');
    size_t run = 0;  // the first byte not yet copied
    size_t w = 0;
    size_t b = 0;
    for (; b + block_margin <= size; b += 64) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + b));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + b + 32));
        uint64_t ends = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, lf))) |
                        static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, lf))))
                            << 32;
        for (; ends; ends = _blsr_u64(ends)) {
            const size_t at = b + _tzcnt_u64(ends);
            copy_run(to + w, in + run, at - run);
            w += at - run;
            to[w++] = '\r';
            run = at;  // the LF begins the next run
        }
    }
    std::memcpy(to + w, in + run, b - run);
    written = w + b - run;
    return b;
}

bool block_copy_supported()
{
    static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
    return supported;
}
#endif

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
    if (size > 1 && last_ == Last::reading && buffer_.start < buffer_.end && piece_in_buffer(static_cast<size_t>(size) - 1, piece))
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

// The same for bytes in another stream's buffer, readable slack bytes
// past its end: a short run is copied as one whole block, which costs less
// than sizing each copy exactly.
inline void FileStream::put_run(const char* data, size_t size)
{
#if defined(__SSE2__)
    if (size <= StreamBuffer::slack && last_ == Last::writing && !text_ && StreamBuffer::slack <= buffer_.room()) {
        char* to = buffer_.data() + buffer_.end;
        for (size_t i = 0; i < StreamBuffer::slack; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)));
        buffer_.end += size;
        return;
    }
#endif
    put_bytes(data, size);
}

FileStream::PieceView FileStream::copy_pieces_until(FileStream* out, std::string_view prefix, char* scratch, int size,
                                                    size_t& copied)
{
    copied = 0;
    const size_t limit = size > 1 ? static_cast<size_t>(size) - 1 : 0;
    // The raw bytes compared at a piece's start stand for its characters
    // only when the piece can hold the whole prefix.
    const bool in_place = !prefix.empty() && prefix.size() <= limit;
#if defined(TOVIK_BLOCK_COPY)
    // Straight into out's buffer, which holds the bytes as they are.
    const bool block_copy = in_place && limit >= 64 && out && !out->text_ && block_copy_supported();
#endif
    for (;;) {
        if (in_place && last_ == Last::reading && buffer_.start < buffer_.end) {
            // Whole pieces are found in the buffer line end by line end, and
            // the bytes between left-out CRs go to out in runs.
            const char* base = buffer_.data();
            const size_t stop = buffer_.end;
            size_t p = buffer_.start;
            size_t run = p;
            size_t dropped = 0;
            LineEnds ends(base, stop, p);
            bool found = false;
            for (;;) {
                if (stop - p < prefix.size())
                    break;
                if (base[p] == prefix[0] && std::memcmp(base + p, prefix.data(), prefix.size()) == 0) {
                    found = true;
                    break;
                }
                const size_t q = ends.current();
                const PieceEnd piece = piece_end_at(base + p, q - p, stop - p, limit, text_);
                if (piece.state != PieceEnd::State::whole)
                    break;  // it may go on past the buffer
                if (!piece.line_end) {
                    // A long line: a full piece before its end.
                    p += piece.taken;
                    continue;
                }
                if (piece.length + 1 < piece.taken) {
                    // The CR of a CR LF, left out.
                    if (out)
                        out->put_run(base + run, q - 1 - run);
                    run = q;
                    ++dropped;
                }
                p = q + 1;
                ends.advance();
#if defined(TOVIK_BLOCK_COPY)
                if (block_copy && stop - p >= block_margin && out->last_ == Last::writing) {
                    out->put_run(base + run, p - run);
                    size_t written = 0;
                    // A line of limit - 1 bytes and its LF is one piece.
                    const size_t next = copy_short_lines(base, p, stop, limit - 1, text_, prefix[0],
                                                         out->buffer_.data() + out->buffer_.end, out->buffer_.room(),
                                                         written);
                    if (next != p) {
                        out->buffer_.end += written;
                        dropped += next - p - written;
                        p = next;
                        ends = LineEnds(base, stop, p);
                    }
                    run = p;
                }
#endif
            }
            copied += p - buffer_.start - dropped;
            if (out && p > run)
                out->put_run(base + run, p - run);
            buffer_.start = p;
            if (out && out->error_)
                return {};
            if (found)
                return view_piece(scratch, size);
        }
        // A piece across the end of the buffer, or a prefix the pieces
        // cannot show in place.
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
#if defined(TOVIK_BLOCK_COPY)
        // A long text in blocks, where the buffer has room for it doubled.
        if (text_ && size - done >= block_margin && buffer_.room() >= 2 * block_margin && block_copy_supported()) {
            size_t written = 0;
            const size_t taken =
                expand_line_ends_avx2(in + done, std::min(size - done, buffer_.room() / 2), buffer_.data() + buffer_.end, written);
            buffer_.end += written;
            done += taken;
            if (taken > 0)
                continue;
        }
#endif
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
            done += expand_line_ends(in + done, size - done, buffer_.data() + buffer_.end, buffer_.room(), written);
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
