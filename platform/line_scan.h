#pragma once
// The ways of scanning a stream's buffer: the same work on the same bytes,
// done with a search per line end or a 16-byte word at a time. The stream
// uses the fastest that the processor runs; tests and the benchmark choose
// each in turn, so that every way is run on every machine that can. A way
// stays only where bench/scan_paths.sh shows that it pays.
//
// Each reads and writes past the bytes it is given, as far as the slack of
// a stream buffer (StreamBuffer::slack) and no further: `in` of
// expand_line_ends excepted, which may be anybody's memory.

#include <cstddef>
#include <span>

#include "platform/line_pieces.h"

struct LineScan {
    const char* name;
    bool (*runs_here)();
    // What walk_pieces_with (line_pieces.h) gives, from a piece start.
    WalkEnd (*walk_pieces)(const PieceWalk& walk, size_t from);
    // As expand_line_ends (line_pieces.h); `to` writable slack bytes past room.
    size_t (*expand_line_ends)(const char* in, size_t size, char* to, size_t room, size_t& written);
};

// Every way this build has, the slowest first; runs_here() tells which the
// processor can run.
std::span<const LineScan* const> line_scans();
// The way in use.
const LineScan& line_scan();
// Uses scan from now on, which must run here; nullptr goes back to the
// fastest.
void use_line_scan(const LineScan* scan);
