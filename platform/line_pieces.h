#pragma once
// The pieces a stream reads and the CR LF rules of text mode, as rules over
// the bytes of a buffer.
//
// A piece is what fgets gives with a buffer of room + 1 bytes: at most room
// characters, ending after an LF. In text mode a CR LF on disk reads as one
// LF character, and a CR before anything else stays a CR; written, every LF
// is stored as CR LF. Binary mode passes bytes unchanged.

#include <cstddef>
#include <cstring>
#include <string_view>

// Where the piece that begins at some byte ends.
struct PieceEnd {
    enum class State {
        whole,    // the piece ends here
        partial,  // it goes on past the bytes at hand
        cr_last,  // the same, and its last byte at hand, not taken, is a CR whose LF may come next
    };
    size_t taken = 0;        // bytes it takes
    size_t length = 0;       // its characters as they lie there, from its first byte
    bool line_end = false;   // then an LF (the CR of a CR LF left out)
    State state = State::whole;
};

// The piece that begins at from, among avail bytes, with room for room
// characters (both at least 1). lf is where the first LF lies when it lies
// among the first room + 1 bytes; else anything past room, avail when there
// is no LF at all.
inline PieceEnd piece_end_at(const char* from, size_t lf, size_t avail, size_t room, bool text)
{
    if (lf < avail) {
        if (text && lf > 0 && from[lf - 1] == '\r' && lf <= room)
            return {lf + 1, lf - 1, true, PieceEnd::State::whole};
        if (lf < room)
            return {lf + 1, lf, true, PieceEnd::State::whole};
        // Full before its line end.
        return {room, room, false, PieceEnd::State::whole};
    }
    const bool cr_last = text && from[avail - 1] == '\r';
    if (avail > room || (avail == room && !cr_last))
        return {room, room, false, PieceEnd::State::whole};
    if (cr_last)
        return {avail - 1, avail - 1, false, PieceEnd::State::cr_last};
    return {avail, avail, false, PieceEnd::State::partial};
}

// The same, searching for the LF.
inline PieceEnd piece_end(const char* from, size_t avail, size_t room, bool text)
{
    // In text mode a CR LF takes two bytes for one character, so look one
    // byte further for the LF.
    const size_t reach = text ? room + 1 : room;
    const void* nl = std::memchr(from, '\n', avail < reach ? avail : reach);
    const size_t lf = nl ? static_cast<size_t>(static_cast<const char*>(nl) - from) : avail;
    return piece_end_at(from, lf, avail, room, text);
}

// Copies in[0, size) to `to`, which has room bytes, with each LF as CR LF,
// as far as it fits: a CR LF goes whole or not at all. Returns the bytes
// taken from in; written is what it put.
size_t expand_line_ends(const char* in, size_t size, char* to, size_t room, size_t& written);

// Whole pieces passed in a buffer, as copy_pieces_until does: until one
// begins with prefix, one may go on past the buffer, or one does not fit
// where they go.
struct PieceWalk {
    const char* base = nullptr;  // the buffer: readable StreamBuffer::slack bytes past stop
    size_t stop = 0;             // the end of its bytes
    size_t limit = 0;            // characters a piece holds, at least prefix.size()
    bool text = true;
    std::string_view prefix;     // not empty; holds no CR or LF
    // Where the pieces' characters go, writable StreamBuffer::slack bytes
    // past room; nullptr drops them.
    char* to = nullptr;
    size_t room = 0;
};

struct WalkEnd {
    enum class Stop {
        prefix,      // the piece at next begins with prefix
        buffer_end,  // the piece at next may go on past the buffer, or cannot show the prefix in it
        room,        // the piece at next does not fit in the room left
    };
    Stop stop = Stop::buffer_end;
    size_t next = 0;    // the first piece not passed
    size_t copied = 0;  // characters of the pieces passed (and put at to)
};

// The walk as each way of scanning does it (line_scan.h). Path gives
//   Path::Ends(base, stop, from): current(), the first LF not passed at or
//       after from, or stop when there is none; advance() passes it;
//   Path::copy(to, from, size): size bytes, reading and writing as far past
//       them as the slack allows.
template <class Path>
WalkEnd walk_pieces_with(const PieceWalk& walk, size_t from)
{
    // Locals, which the stores of the copies cannot be taken to change.
    const char* const base = walk.base;
    const size_t stop = walk.stop;
    const size_t limit = walk.limit;
    const bool text = walk.text;
    const std::string_view prefix = walk.prefix;
    char* const to = walk.to;
    const size_t room = walk.room;
    size_t p = from;
    size_t copied = 0;
    typename Path::Ends ends(base, stop, p);
    for (;;) {
        if (stop - p < prefix.size())
            return {WalkEnd::Stop::buffer_end, p, copied};
        if (base[p] == prefix[0] && std::memcmp(base + p, prefix.data(), prefix.size()) == 0)
            return {WalkEnd::Stop::prefix, p, copied};
        const size_t q = ends.current();
        const PieceEnd piece = piece_end_at(base + p, q - p, stop - p, limit, text);
        if (piece.state != PieceEnd::State::whole)
            return {WalkEnd::Stop::buffer_end, p, copied};
        const size_t size = piece.length + (piece.line_end ? 1 : 0);
        if (to) {
            if (size > room - copied)
                return {WalkEnd::Stop::room, p, copied};
            // A line's last byte is its LF or the CR of its CR LF.
            Path::copy(to + copied, base + p, size);
            if (piece.line_end)
                to[copied + piece.length] = '\n';
        }
        copied += size;
        p += piece.taken;
        // A long line gives a full piece before its end.
        if (piece.line_end)
            ends.advance();
    }
}
