#include "platform/line_scan_sse2.h"

#if defined(TOVIK_LINE_SCAN_SSE2)

#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <string_view>

#include "platform/stream_buffer.h"

namespace {

// The copies move 128 bytes at a time.
static_assert(StreamBuffer::slack >= 128);

// The bytes of a 64-byte block equal to c, as a bit mask.
inline uint64_t block_mask(const char* at, __m128i c)
{
    uint64_t m = 0;
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * i));
        m |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, c)))) << (16 * i);
    }
    return m;
}

uint64_t lf_mask(const char* at)
{
    return block_mask(at, _mm_set1_epi8('\n'));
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

// The bits set in m: SSE2 promises no instruction for it.
inline size_t bit_count(uint64_t m)
{
    m -= (m >> 1) & 0x5555555555555555;
    m = (m & 0x3333333333333333) + ((m >> 2) & 0x3333333333333333);
    m = (m + (m >> 4)) & 0x0f0f0f0f0f0f0f0f;
    return static_cast<size_t>((m * 0x0101010101010101) >> 56);
}

// Where a run of whole blocks of lines ended.
struct BlockRun {
    enum class End {
        prefix,      // the line begins with the prefix
        long_line,   // the line may be as long as a piece
        blocks_end,  // the blocks came within reach of the end
    };
    size_t line = 0;   // the start of the first line not passed
    size_t pairs = 0;  // the CR LFs passed, in text mode
    End end = End::blocks_end;
};

// Whether a line that begins in the block at at begins with prefix, the
// byte before the block being one passed. Compared here rather than by a
// call, which would make the compiler keep sum_blocks' sums in memory.
inline bool line_begins_with(const char* at, std::string_view prefix)
{
    const __m128i lf_bytes = _mm_set1_epi8('\n');
    const __m128i first_bytes = _mm_set1_epi8(prefix[0]);
    uint64_t starts = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * i));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * i - 1));
        const __m128i firsts = _mm_and_si128(_mm_cmpeq_epi8(bytes, first_bytes), _mm_cmpeq_epi8(before, lf_bytes));
        starts |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(firsts))) << (16 * i);
    }
    for (; starts; starts &= starts - 1) {
        const char* const start = at + __builtin_ctzll(starts);
        size_t i = 1;
        while (i < prefix.size() && start[i] == prefix[i])
            ++i;
        if (i == prefix.size())
            return true;
    }
    return false;
}

// Passes the blocks from block on, before blocks_end, on sums of their
// bytes, while none has a line that begins with prefix and none may end a
// line of limit bytes or more, the line not yet passed beginning at
// line_from or later. Leaves block at the first not passed, line_from past
// the last LF passed, lf_block at the last block passed with an LF (else as
// it was); returns the CR LFs passed, in text mode. Its own function, so
// that its sums stay in registers.
template <bool text>
__attribute__((noinline)) size_t sum_blocks(const char* base, size_t& block, size_t blocks_end, size_t limit,
                                            std::string_view prefix, size_t& line_from, size_t& lf_block)
{
    const __m128i lf_bytes = _mm_set1_epi8('\n');
    const __m128i cr_bytes = _mm_set1_epi8('\r');
    const __m128i first_bytes = _mm_set1_epi8(prefix[0]);
    __m128i pairs = _mm_setzero_si128();  // in two halves
    size_t b = block;
    size_t from = line_from;
    size_t with_lf = lf_block;
    for (; b < blocks_end && b + 63 - from < limit; b += 64) {
        const char* const at = base + b;
        __m128i any_lf = _mm_setzero_si128();
        __m128i line_firsts = _mm_setzero_si128();
        // An LF after a CR, the byte before the block's first too: each
        // adds one to its column.
        __m128i block_pairs = _mm_setzero_si128();
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * i));
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * i - 1));
            const __m128i lfs = _mm_cmpeq_epi8(bytes, lf_bytes);
            any_lf = _mm_or_si128(any_lf, lfs);
            line_firsts = _mm_or_si128(
                line_firsts, _mm_and_si128(_mm_cmpeq_epi8(bytes, first_bytes), _mm_cmpeq_epi8(before, lf_bytes)));
            if (text)
                block_pairs = _mm_sub_epi8(block_pairs, _mm_and_si128(lfs, _mm_cmpeq_epi8(before, cr_bytes)));
        }
        if (_mm_movemask_epi8(line_firsts) != 0 && line_begins_with(at, prefix))
            break;
        if (text)
            pairs = _mm_add_epi64(pairs, _mm_sad_epu8(block_pairs, _mm_setzero_si128()));
        // Without a branch, which the blocks with and without an LF would
        // mispredict.
        const size_t no_lf = static_cast<size_t>(_mm_movemask_epi8(any_lf) != 0) - 1;
        with_lf = (with_lf & no_lf) | (b & ~no_lf);
        from = (from & no_lf) | ((b + 1) & ~no_lf);
    }
    block = b;
    line_from = from;
    lf_block = with_lf;
    alignas(16) uint64_t halves[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(halves), pairs);
    return static_cast<size_t>(halves[0] + halves[1]);
}

// Dropped pieces only need counting, and no piece ends between the CR and
// the LF of a CR LF, so the characters passed are the bytes passed less one
// for each CR LF among them in text mode. What is left is where the pieces
// begin: after each LF while the lines are shorter than a piece. So the
// lines from the piece at from go a 64-byte block at a time, until one may
// be as long as a piece, one begins with the prefix, or the blocks come
// within reach of blocks_end: most on sums of their bytes (sum_blocks), the
// first and those where sum_blocks stops on masks of them.
template <bool text>
BlockRun pass_blocks(const char* base, size_t from, size_t blocks_end, size_t limit, std::string_view prefix)
{
    const __m128i cr_bytes = _mm_set1_epi8('\r');
    const __m128i first_bytes = _mm_set1_epi8(prefix[0]);
    const size_t first_block = from & ~size_t{63};
    size_t line = from;  // the start of the line not yet passed
    size_t pairs = 0;
    for (size_t block = first_block; block < blocks_end; block += 64) {
        if (block != first_block) {
            size_t lf_block = SIZE_MAX;
            size_t line_from = line;
            pairs += sum_blocks<text>(base, block, blocks_end, limit, prefix, line_from, lf_block);
            if (lf_block != SIZE_MAX)
                line = lf_block + 64 - static_cast<size_t>(__builtin_clzll(lf_mask(base + lf_block)));
            if (block >= blocks_end)
                break;
        }
        const char* const at = base + block;
        const uint64_t at_or_after = block == first_block ? ~uint64_t{0} << (from - block) : ~uint64_t{0};
        uint64_t lf = lf_mask(at) & at_or_after;
        // The line not yet passed ends in this block, or not before its
        // last byte; only its length can reach the limit.
        if (block + static_cast<size_t>(__builtin_ctzll(lf | uint64_t{1} << 63)) - line >= limit)
            return {line, pairs, BlockRun::End::long_line};
        // The byte before the block is one passed, but not before the
        // first.
        const bool after_lf = block != first_block && at[-1] == '\n';
        const bool after_cr = text && block != first_block && at[-1] == '\r';
        const uint64_t cr = text ? block_mask(at, cr_bytes) & at_or_after : 0;
        const uint64_t pair_ends = lf & (cr << 1 | uint64_t{after_cr});
        const uint64_t starts = lf << 1 | uint64_t{after_lf};
        for (uint64_t c = starts & block_mask(at, first_bytes); c; c &= c - 1) {
            const size_t start = block + static_cast<size_t>(__builtin_ctzll(c));
            if (std::memcmp(base + start, prefix.data(), prefix.size()) == 0) {
                const uint64_t before = (c & -c) - 1;
                return {start, pairs + bit_count(pair_ends & before), BlockRun::End::prefix};
            }
        }
        pairs += bit_count(pair_ends);
        if (lf)
            line = block + 64 - static_cast<size_t>(__builtin_clzll(lf));
    }
    return {line, pairs, BlockRun::End::blocks_end};
}

template <bool text>
WalkEnd drop_pieces(const PieceWalk& walk, size_t from)
{
    const char* const base = walk.base;
    const size_t stop = walk.stop;
    const size_t limit = walk.limit;
    const std::string_view prefix = walk.prefix;
    // Blocks whose every line start lies far enough before stop to show the
    // prefix; their reads stay before stop.
    const size_t blocks_end = stop >= 63 + prefix.size() ? stop - 62 - prefix.size() : 0;
    size_t p = from;
    size_t copied = 0;
    size_t resume = p;     // where blocks may be taken again
    size_t lf = SIZE_MAX;  // the first LF at or after p, or stop, once looked for
    const auto find_lf = [&] {
        const void* nl = std::memchr(base + p, '\n', stop - p);
        lf = nl ? static_cast<size_t>(static_cast<const char*>(nl) - base) : stop;
    };
    for (;;) {
        if (stop - p < prefix.size())
            return {WalkEnd::Stop::buffer_end, p, copied};
        if (base[p] == prefix[0] && std::memcmp(base + p, prefix.data(), prefix.size()) == 0)
            return {WalkEnd::Stop::prefix, p, copied};
        if (p >= resume) {
            const BlockRun run = pass_blocks<text>(base, p, blocks_end, limit, prefix);
            copied += (run.line - p) - run.pairs;
            p = run.line;
            if (run.end == BlockRun::End::prefix)
                return {WalkEnd::Stop::prefix, p, copied};
            // Past a long line, blocks again; near stop, pieces to the end.
            resume = SIZE_MAX;
            if (run.end == BlockRun::End::long_line) {
                find_lf();
                if (lf < stop)
                    resume = lf + 1;
            }
            // The line's start may be unchecked: one after the last block's
            // last byte.
            continue;
        }
        // One search for each line, however many pieces it makes.
        if (lf == SIZE_MAX || lf < p)
            find_lf();
        const PieceEnd piece = piece_end_at(base + p, lf - p, stop - p, limit, text);
        if (piece.state != PieceEnd::State::whole)
            return {WalkEnd::Stop::buffer_end, p, copied};
        copied += piece.length + (piece.line_end ? 1 : 0);
        p += piece.taken;
    }
}

WalkEnd walk_pieces_sse2(const PieceWalk& walk, size_t from)
{
    // Lines that begin and end in one block are shorter than a piece.
    if (!walk.to && walk.limit >= 64)
        return walk.text ? drop_pieces<true>(walk, from) : drop_pieces<false>(walk, from);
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
