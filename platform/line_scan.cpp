/*
 * Keeps the table of scanning ways and hands out the one in use. The first call to line_scan picks
 * from the table and caches the pointer in chosen, which use_line_scan replaces. The scalar way,
 * on memchr and memcpy, is the starting choice.
 */
#include "platform/line_scan.h"

#include <atomic>
#include <cstring>

#include "platform/line_scan_sse2.h"

namespace {

// A search for each LF.
class SearchedLineEnds {
public:
    SearchedLineEnds(const char* base, size_t end, size_t from) : base_(base), end_(end), at_(search(from)) {}
    size_t current() const { return at_; }
    void advance() { at_ = search(at_ + 1); }

private:
    size_t search(size_t from) const
    {
        // Passing an LF in the last byte makes from equal end_; the test also keeps end_ - from
        // from wrapping.
        const void* nl = from < end_ ? std::memchr(base_ + from, '\n', end_ - from) : nullptr;
        return nl ? static_cast<size_t>(static_cast<const char*>(nl) - base_) : end_;
    }
    const char* base_;
    size_t end_;
    size_t at_;
};

struct ScalarPath {
    using Ends = SearchedLineEnds;
    static void copy(char* to, const char* from, size_t size) { std::memcpy(to, from, size); }
};

WalkEnd walk_pieces_scalar(const PieceWalk& walk, size_t from)
{
    return walk_pieces_with<ScalarPath>(walk, from);
}

const LineScan scalar_line_scan = {"scalar", [] { return true; }, walk_pieces_scalar, expand_line_ends};

const LineScan* const all_line_scans[] = {
    &scalar_line_scan,
#if defined(TOVIK_LINE_SCAN_SSE2)
    &sse2_line_scan,
#endif
};

const LineScan* fastest()
{
    const LineScan* best = &scalar_line_scan;
    // The last entry that runs wins, so the table's order decides and a faster way must come
    // later.
    for (const LineScan* scan : all_line_scans)
        if (scan->runs_here())
            best = scan;
    return best;
}

// Streams on worker threads read it too.
std::atomic<const LineScan*> chosen{nullptr};

}  // namespace

std::span<const LineScan* const> line_scans()
{
    return all_line_scans;
}

const LineScan& line_scan()
{
    const LineScan* scan = chosen.load(std::memory_order_relaxed);
    // Threads that find null together pick the same entry, so storing it twice changes nothing.
    if (!scan) {
        scan = fastest();
        chosen.store(scan, std::memory_order_relaxed);
    }
    return *scan;
}

void use_line_scan(const LineScan* scan)
{
    chosen.store(scan ? scan : fastest(), std::memory_order_relaxed);
}
