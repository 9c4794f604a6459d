#include "platform/line_scan_x86.h"

#if defined(TOVIK_LINE_SCAN_X86)

#include <cstdint>
#include <cstring>
#include <immintrin.h>

#include "platform/stream_buffer.h"

namespace {

// The copies move 128 bytes at a time.
static_assert(StreamBuffer::slack >= 128);

// ---- SSE2

uint64_t lf_mask(const char* at)
{
    const __m128i lf = _mm_set1_epi8('\n');
    uint64_t m = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * i));
        m |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)))) << (16 * i);
    }
    return m;
}

// The LFs of a buffer a 64-byte block at a time, kept as a bit mask, which
// costs much less than a search per line. Reads whole blocks: up to 63
// bytes past the end.
class MaskedLineEnds {
public:
    MaskedLineEnds(const char* base, size_t end, size_t from) : base_(base), end_(end)
    {
        block_ = from & ~size_t{63};
        bits_ = lf_mask(base_ + block_) & (~uint64_t{0} << (from - block_));
        find();
    }
    size_t current() const { return at_; }
    void advance()
    {
        bits_ &= bits_ - 1;
        find();
    }

private:
    void find()
    {
        while (bits_ == 0) {
            block_ += 64;
            if (block_ >= end_) {
                at_ = end_;
                return;
            }
            bits_ = lf_mask(base_ + block_);
        }
        const size_t at = block_ + static_cast<size_t>(__builtin_ctzll(bits_));
        at_ = at < end_ ? at : end_;
    }
    const char* base_;
    size_t end_;
    size_t block_ = 0;
    uint64_t bits_ = 0;
    size_t at_ = 0;
};

// Copies size bytes in whole 128-byte steps, so up to 127 bytes more are
// read and written: a short run costs one copy of a fixed size, less than
// one sized exactly.
inline void copy_words(char* to, const char* from, size_t size)
{
    size_t i = 0;
    do {
        for (size_t j = 0; j < 128; j += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + j),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + j)));
        i += 128;
    } while (i < size);
}

struct Sse2Path {
    using Ends = MaskedLineEnds;
    static void copy(char* to, const char* from, size_t size) { copy_words(to, from, size); }
    static size_t jump(const PieceWalk&, size_t p, size_t, size_t&) { return p; }
};

WalkEnd walk_pieces_sse2(const PieceWalk& walk, size_t from)
{
    return walk_pieces_with<Sse2Path>(walk, from);
}

// Blocks are expanded while the reads stay this far before the end of the
// input: a block's 64 bytes, and a copy's 127 past the LF it ends at.
constexpr size_t expand_margin = 192;

// Whole blocks while they fit, each LF found in a block's mask; the rest
// as expand_line_ends does it, so that the buffer fills as it would there.
size_t expand_line_ends_sse2(const char* in, size_t size, char* to, size_t room, size_t& written)
{
    size_t run = 0;  // the first byte not yet copied
    size_t w = 0;
    size_t b = 0;
    for (; b + expand_margin <= size && w + (b + 64 - run) + 64 <= room; b += 64) {
        for (uint64_t ends = lf_mask(in + b); ends; ends &= ends - 1) {
            const size_t at = b + static_cast<size_t>(__builtin_ctzll(ends));
            copy_words(to + w, in + run, at - run);
            w += at - run;
            to[w++] = '\r';
            run = at;  // the LF begins the next run
        }
    }
    if (b > run)
        std::memcpy(to + w, in + run, b - run);
    w += b - run;
    size_t tail = 0;
    const size_t taken = b + expand_line_ends(in + b, size - b, to + w, room - w, tail);
    written = w + tail;
    return taken;
}

// ---- AVX2

#define TOVIK_AVX2 __attribute__((target("avx2,bmi")))

// Whole lines found 64 bytes at a time: masks of the LFs, CRs and first
// characters of a block show the line starts and the CRs to leave out, and
// the bytes between those CRs go out in one fixed-size copy each, which
// costs less than a step of the walk per line.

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

// Copies in[0, size) to `to` as expand_line_ends_sse2 does, 32 bytes at a time.
TOVIK_AVX2 size_t expand_line_ends_avx2(const char* in, size_t size, char* to, size_t room, size_t& written)
{
    const __m256i lf = _mm256_set1_epi8('\n');
    size_t run = 0;  // the first byte not yet copied
    size_t w = 0;
    size_t b = 0;
    for (; b + expand_margin <= size && w + (b + 64 - run) + 64 <= room; b += 64) {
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
    if (b > run)
        std::memcpy(to + w, in + run, b - run);
    w += b - run;
    size_t tail = 0;
    const size_t taken = b + expand_line_ends(in + b, size - b, to + w, room - w, tail);
    written = w + tail;
    return taken;
}

struct Avx2Path {
    using Ends = MaskedLineEnds;
    static void copy(char* to, const char* from, size_t size) { copy_words(to, from, size); }
    static size_t jump(const PieceWalk& walk, size_t p, size_t copied, size_t& written)
    {
        // Only lines shorter than a block lie whole in one: limit 64 or more.
        if (walk.limit < 64 || walk.stop - p < block_margin)
            return p;
        // A line of limit - 1 bytes and its LF is one piece.
        return copy_short_lines(walk.base, p, walk.stop, walk.limit - 1, walk.text, walk.prefix[0], walk.to + copied,
                                walk.room - copied, written);
    }
};

WalkEnd walk_pieces_avx2(const PieceWalk& walk, size_t from)
{
    return walk_pieces_with<Avx2Path>(walk, from);
}

bool avx2_runs_here()
{
    static const bool runs = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
    return runs;
}

}  // namespace

const LineScan sse2_line_scan = {"sse2", [] { return true; }, walk_pieces_sse2, expand_line_ends_sse2};
const LineScan avx2_line_scan = {"avx2", avx2_runs_here, walk_pieces_avx2, expand_line_ends_avx2};

#endif
