#include "platform/line_scan_sse2.h"

#if defined(TOVIK_LINE_SCAN_SSE2)

#include <cstdint>
#include <cstring>
#include <emmintrin.h>

#include "platform/stream_buffer.h"

namespace {

// The copies move 128 bytes at a time.
static_assert(StreamBuffer::slack >= 128);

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
        // An LF past the end is a byte of the slack.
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
};

WalkEnd walk_pieces_sse2(const PieceWalk& walk, size_t from)
{
    return walk_pieces_with<Sse2Path>(walk, from);
}

// Blocks are expanded while the reads stay this far before the end of the
// input, which has no slack: a block's 64 bytes, and a copy's 127 past the
// LF it ends at.
constexpr size_t expand_margin = 192;

// Whole blocks while what they put fits in room (the runs up to the end of
// the block and a CR for each of its 64 bytes at most; a copy's 127 bytes
// past them land in the slack), each LF found in a block's mask. The rest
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

}  // namespace

const LineScan sse2_line_scan = {"sse2", [] { return true; }, walk_pieces_sse2, expand_line_ends_sse2};

#endif
