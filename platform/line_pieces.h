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

// Where the piece that begins at some byte ends.
struct PieceEnd {
    enum class State {
        whole,    // the piece ends here
        partial,  // it goes on past the bytes at hand
        cr_last,  // the same, and the byte after it, not taken, is a CR whose LF may come next
    };
    size_t taken = 0;        // bytes it takes
    size_t length = 0;       // its characters as they lie there, from its first byte
    bool line_end = false;   // then an LF (the CR of a CR LF left out)
    State state = State::whole;
};

// The piece that begins at from, among avail bytes, with room for room
// characters (both at least 1). lf is where the first LF lies, or avail
// when there is none among the first room + 1 bytes: a later one does not
// matter.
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
