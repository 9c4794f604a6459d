// Arbitrary bytes as a stream buffer, walked for pieces and expanded to
// CR LF by each way of scanning that the processor runs; every way must
// give what the scalar one gives, byte for byte. The buffers have exactly
// the slack past their end that the ways may use, so that ASan finds a
// read or a write beyond it.
//
// The first four bytes choose: text or binary, pieces kept (and dropped) or
// dropped only, the bytes of the slack, the piece limit, the room that the
// pieces and the expansion go into. The rest is the buffer, walked from its
// start.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/line_scan.h"
#include "platform/stream_buffer.h"

namespace {

constexpr size_t slack = StreamBuffer::slack;

void fail(const char* what, const LineScan& scan)
{
    std::fprintf(stderr, "%s: %s differs from scalar\n", scan.name, what);
    std::abort();
}

struct Walked {
    WalkEnd end;
    std::string out;
};

Walked walk(const LineScan& scan, const std::vector<char>& in, size_t stop, size_t from, size_t limit, bool text,
            bool keep, size_t room)
{
    std::vector<char> to(keep ? room + slack : 0, '#');
    PieceWalk job{in.data(), stop, limit, text, "From "};
    if (keep) {
        job.to = to.data();
        job.room = room;
    }
    const WalkEnd end = scan.walk_pieces(job, from);
    if (end.next < from || end.next > stop || (keep && end.copied > room))
        fail("a walk out of its bounds", scan);
    return {end, keep ? std::string(to.data(), end.copied) : std::string()};
}

// The walk of every way, which must be the scalar one's.
Walked walk_every_way(const std::vector<char>& in, size_t stop, size_t from, size_t limit, bool text, bool keep,
                      size_t room)
{
    const LineScan& scalar = *line_scans().front();
    const Walked model = walk(scalar, in, stop, from, limit, text, keep, room);
    for (const LineScan* scan : line_scans()) {
        if (scan == &scalar || !scan->runs_here())
            continue;
        const Walked got = walk(*scan, in, stop, from, limit, text, keep, room);
        if (got.end.stop != model.end.stop || got.end.next != model.end.next || got.end.copied != model.end.copied)
            fail("where a walk stops", *scan);
        if (got.out != model.out)
            fail("what a walk puts", *scan);
    }
    return model;
}

struct Expanded {
    size_t taken;
    std::string out;
};

Expanded expand(const LineScan& scan, const char* in, size_t size, size_t room)
{
    // The input is the caller's memory, with nothing past it.
    std::vector<char> bytes(in, in + size);
    std::vector<char> to(room + slack, '#');
    size_t written = 0;
    const size_t taken = scan.expand_line_ends(bytes.data(), size, to.data(), room, written);
    if (taken > size || written > room)
        fail("an expansion out of its bounds", scan);
    return {taken, std::string(to.data(), written)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const bool text = !(data[0] & 1);
    const bool keep = !(data[0] & 2);
    // What would look like data past the end.
    static const std::string fills[] = {"\n", "\nFrom \r\n", "\r", std::string(1, '\0'), "m x\r\n"};
    const std::string& fill = fills[(data[0] >> 2) % 5];
    const size_t limit = 5 + data[1] % 300;
    const char* bytes = reinterpret_cast<const char*>(data + 4);
    const size_t stop = size - 4;
    const size_t room = (data[2] | size_t{data[3]} << 8) % (2 * stop + 2);

    std::vector<char> in(bytes, bytes + stop);
    for (size_t i = 0; i < slack; ++i)
        in.push_back(fill[i % fill.size()]);

    const LineScan& scalar = *line_scans().front();
    const Expanded expanded = expand(scalar, bytes, stop, room);
    for (const LineScan* scan : line_scans()) {
        if (scan == &scalar || !scan->runs_here())
            continue;
        const Expanded e = expand(*scan, bytes, stop, room);
        if (e.taken != expanded.taken || e.out != expanded.out)
            fail("an expansion", *scan);
    }

    // Walks from the start, then on past each piece that stopped one, so
    // that they also begin inside a block. A way may walk dropped pieces
    // otherwise than kept ones, so a start with the pieces kept is walked
    // with them dropped too.
    size_t from = 0;
    for (int step = 0; step < 64 && from < stop; ++step) {
        const Walked model = walk_every_way(in, stop, from, limit, text, keep, room);
        if (keep)
            walk_every_way(in, stop, from, limit, text, false, room);
        if (model.end.stop == WalkEnd::Stop::buffer_end)
            break;
        const PieceEnd piece = piece_end(in.data() + model.end.next, stop - model.end.next, limit, text);
        if (piece.state != PieceEnd::State::whole)
            break;
        from = model.end.next + piece.taken;
    }
    return 0;
}
